#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace quorvane::utils {
namespace {

std::string errno_text(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::expected<void, std::string> write_all(int fd, std::span<const std::byte> bytes) {
  const std::byte* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("write failed: ") + std::strerror(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, std::string> atomic_write_file_with(const std::filesystem::path& target,
                                                        const AtomicProducer& produce,
                                                        AtomicWriteOptions options) {
  if (target.filename().empty()) {
    return std::unexpected("cannot write " + target.string() + ": not a file name");
  }
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = ".";
  name.append(target.filename().string()).append(".tmp-XXXXXX");
  std::string tmpl = (dir / name).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(errno_text("cannot create temporary file in", dir));
  const std::filesystem::path tmp = tmpl;
  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(message));
  };
  if (::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) {
    return fail(errno_text("cannot set permissions of", tmp));
  }
  if (auto r = produce(fd); !r) return fail(r.error());
  if (::fsync(fd) != 0) return fail(errno_text("cannot flush", tmp));
  if (::close(fd) != 0) {
    fd = -1;
    return fail(errno_text("cannot close", tmp));
  }
  fd = -1;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno_text("cannot replace", target));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<void, std::string> atomic_write_file(const std::filesystem::path& target,
                                                   std::span<const std::byte> bytes,
                                                   AtomicWriteOptions options) {
  return atomic_write_file_with(
      target, [&](int fd) { return write_all(fd, bytes); }, options);
}

std::expected<void, std::string> atomic_write_file(const std::filesystem::path& target,
                                                   std::string_view text,
                                                   AtomicWriteOptions options) {
  return atomic_write_file(target, std::as_bytes(std::span(text.data(), text.size())), options);
}

}  // namespace quorvane::utils
