#pragma once
// Runs a piece of a test where a folder or a file is a read-only mount: a child process makes
// a mount namespace of its own, binds the path onto itself and remounts the binding
// read-only, then runs the piece and hands its answer back. The test's own process, and every
// other one, keep seeing the path writable. Making the mount takes the right to mount (root
// in the machine's own namespace, or a container that allows it); without it the run says
// why, and the test skips.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvane::testing {

struct ReadOnlyMountRun {
  // Whether the path was mounted read-only and the piece ran.
  bool mounted = false;
  // The piece's answer, or why it did not run (or why the child ended without one).
  std::string text;
};

inline ReadOnlyMountRun run_with_read_only_mount(const std::filesystem::path& path,
                                                 const std::function<std::string()>& piece) {
  int fds[2];
  if (::pipe(fds) != 0) return {false, std::string("pipe: ") + std::strerror(errno)};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {false, std::string("fork: ") + std::strerror(errno)};
  }
  if (child == 0) {
    ::close(fds[0]);
    // 'R' and the answer when the piece ran, 'M' and the reason when the mount was refused.
    auto answer = [&](char kind, const std::string& text) {
      std::string out = kind + text;
      const char* p = out.data();
      size_t left = out.size();
      while (left > 0) {
        const ssize_t n = ::write(fds[1], p, left);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) {
          p += n;
          left -= static_cast<size_t>(n);
        }
      }
      ::_exit(0);
    };
    auto refused = [&](const char* step) {
      answer('M', std::string(step) + ": " + std::strerror(errno));
    };
    const char* where = path.c_str();
    if (::unshare(CLONE_NEWNS) != 0) refused("unshare(CLONE_NEWNS)");
    // Private first, so that the binding never reaches the namespace the test came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      refused("mount --make-rprivate /");
    }
    if (::mount(where, where, nullptr, MS_BIND, nullptr) != 0) refused("mount --bind");
    if (::mount(nullptr, where, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      refused("mount -o remount,bind,ro");
    }
    answer('R', piece());
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got.empty()) {
    // Mounted, but the piece ended the child without an answer (a crash): the test fails.
    return {true, "the child ended without an answer (wait status " + std::to_string(status) + ")"};
  }
  return {got[0] == 'R', got.substr(1)};
}

}  // namespace quorvane::testing
