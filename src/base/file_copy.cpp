/*
 * Copies a file through raw descriptors in blocks of up to 1 MiB and turns the `errno` of a failed
 * call into text. The path checks and the comparison of source with target come before the target
 * is opened, because that open truncates it. Later failures close the target and unlink it if it
 * is a regular file.
 */
#include "base/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/path_nul.h"
#include "base/unique_fd.h"

namespace quorvane::base {

std::expected<void, std::string> copy_whole_file(const std::filesystem::path& source,
                                                 const std::filesystem::path& target) {
  const auto failure = [](int code) { return std::unexpected(std::string(std::strerror(code))); };
  if (path_holds_nul(source.native()) || path_holds_nul(target.native())) return failure(EINVAL);
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return failure(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return failure(errno);
  if (S_ISDIR(st.st_mode)) return failure(EISDIR);
  // A copy onto its own source would truncate it before reading it.
  struct stat existing {};
  // Device and inode are compared rather than paths, so a symbolic or hard link to the source is
  // caught too.
  if (::stat(target.c_str(), &existing) == 0 && existing.st_dev == st.st_dev &&
      existing.st_ino == st.st_ino) {
    return failure(EINVAL);
  }
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return failure(errno);
  // From here on a failure removes the cut copy (a file; never a device or a pipe named so).
  struct stat written {};
  const bool plain_file = ::fstat(out, &written) == 0 && S_ISREG(written.st_mode);
  // `code` is taken by value, so the `errno` passed in survives the `close` and `unlink`.
  const auto abandon = [&](int code) {
    ::close(out);
    if (plain_file) ::unlink(target.c_str());
    return failure(code);
  };
  std::vector<char> buffer(size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    if (got == 0) break;
    // `write` may accept fewer bytes than asked; `done` resumes after them.
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return abandon(errno);
      }
      done += n;
    }
  }
  // `close` can report a delayed write error, so success waits for its answer.
  if (::close(out) != 0) {
    const int code = errno;
    if (plain_file) ::unlink(target.c_str());
    return failure(code);
  }
  return {};
}

}  // namespace quorvane::base
