// The companion accepts only its own user's editor; and the dump of a live process.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

#include "crash/companion.h"
#include "crash/minidump.h"
#include "support/temp_dir.h"

namespace quorvane::crash {
namespace {

int listen_at(const std::filesystem::path& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connects from a forked child running as `uid` (when not -1); the child exits 0 when the
// server closed the connection without a word.
pid_t connect_from_child(const sockaddr_un& addr, int uid) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (uid >= 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(10);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
  char c;
  ::_exit(::read(fd, &c, 1) == 0 ? 0 : 12);
}

int reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(CrashPeer, RefusesAnotherUsersProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  testing::TempDir dir;
  // Open to everyone here, so that only the credential check can refuse the peer.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  sockaddr_un addr;
  int fd = listen_at(dir / "s", addr);
  ASSERT_GE(fd, 0);
  std::filesystem::permissions(dir / "s", std::filesystem::perms::all);
  pid_t child = connect_from_child(addr, 65534);
  auto peer = accept_peer(fd, std::chrono::seconds(10));
  ASSERT_FALSE(peer);
  EXPECT_EQ(peer.error(), "refused a connection from user 65534");
  EXPECT_EQ(reap(child), 0) << "the child's connection was not closed";
  ::close(fd);
}

TEST(CrashPeer, AcceptsOwnUserAndChecksExpectedProcess) {
  testing::TempDir dir;
  sockaddr_un addr;
  int fd = listen_at(dir / "s", addr);
  ASSERT_GE(fd, 0);
  pid_t child = connect_from_child(addr, -1);
  auto refused = accept_peer(fd, std::chrono::seconds(10), ::getpid());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused a connection from process " + std::to_string(child));
  EXPECT_EQ(reap(child), 0);

  child = connect_from_child(addr, -1);
  auto peer = accept_peer(fd, std::chrono::seconds(10), child);
  ASSERT_TRUE(peer) << peer.error();
  EXPECT_EQ(peer->pid, child);
  EXPECT_EQ(peer->uid, ::geteuid());
  ::close(peer->fd);
  EXPECT_EQ(reap(child), 0);

  auto none = accept_peer(fd, std::chrono::milliseconds(20));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no editor connected");
  ::close(fd);
}

uint32_t u32_at(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

TEST(CrashMinidump, DumpsStoppedChildAndLetsItGo) {
  pid_t child = ::fork();
  if (child == 0) {
    for (;;) ::pause();
  }
  CrashMessage crash;
  crash.signal_number = SIGSEGV;
  crash.thread_id = child;
  crash.fault_address = 0x10;
  auto dump = capture_minidump(child, crash);
  // The child runs on after the dump.
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(dump) << dump.error();
  const std::string& d = *dump;
  ASSERT_GT(d.size(), 32u);
  EXPECT_EQ(d.substr(0, 4), "MDMP");
  uint32_t streams = u32_at(d, 8);
  uint32_t dir = u32_at(d, 12);
  EXPECT_EQ(streams, 6u);
  bool saw_threads = false, saw_exception = false, saw_modules = false;
  for (uint32_t i = 0; i < streams; ++i) {
    uint32_t type = u32_at(d, dir + 12 * i), size = u32_at(d, dir + 12 * i + 4),
             rva = u32_at(d, dir + 12 * i + 8);
    ASSERT_LE(static_cast<size_t>(rva) + size, d.size());
    if (type == 3) {
      saw_threads = true;
      EXPECT_EQ(u32_at(d, rva), 1u);
      EXPECT_EQ(u32_at(d, rva + 4), static_cast<uint32_t>(child));
    } else if (type == 6) {
      saw_exception = true;
      EXPECT_EQ(u32_at(d, rva + 8), static_cast<uint32_t>(SIGSEGV));
    } else if (type == 4) {
      saw_modules = true;
      EXPECT_GE(u32_at(d, rva), 1u);
    }
  }
  EXPECT_TRUE(saw_threads && saw_exception && saw_modules);
}

}  // namespace
}  // namespace quorvane::crash
