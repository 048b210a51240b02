#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/unicode_text.h"

namespace quorvane::base {
namespace {

std::string errno_text(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// Failure texts of one write: the generic form names the step and the file; the project-file
// form is the fixed sentence with the system's error text.
struct FailureTexts {
  bool project_file = false;
  std::string step(const std::string& what, const std::filesystem::path& path) const {
    if (project_file) return std::string("Failed to write project file: ") + std::strerror(errno);
    return errno_text(what, path);
  }
  std::string rename(const std::filesystem::path& target) const {
    if (project_file)
      return std::string("Failed to finalise project file: ") + std::strerror(errno);
    return errno_text("cannot replace", target);
  }
};

// Creates the temporary file beside the target; `tmp` receives its path.
int create_temporary(const std::filesystem::path& target, const std::filesystem::path& dir,
                     const AtomicWriteOptions& options, std::filesystem::path& tmp) {
  if (options.project_file) {
    tmp = dir / project_temp_file_name(target, random_uuid_v4());
    return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(options.mode));
  }
  std::string name = ".";
  name.append(target.filename().string()).append(".tmp-XXXXXX");
  std::string tmpl = (dir / name).string();
  int fd = ::mkstemp(tmpl.data());
  tmp = tmpl;
  return fd;
}

}  // namespace

std::string random_uuid_v4() {
  std::array<uint8_t, 16> b{};
  size_t got = 0;
  while (got < b.size()) {
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel's generator is always there on supported systems
    }
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

std::string project_temp_file_name(const std::filesystem::path& target, std::string_view uuid) {
  std::string name = target.filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = "project";
  std::string out = ".";
  out.append(name).append(".").append(uuid).append(".tmp");
  return out;
}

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
  if (target.filename().empty() && !options.project_file) {
    return std::unexpected("cannot write " + target.string() + ": not a file name");
  }
  const FailureTexts texts{options.project_file};
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::path tmp;
  int fd = create_temporary(target, dir, options, tmp);
  if (fd < 0) return std::unexpected(texts.step("cannot create temporary file in", dir));
  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(message));
  };
  if (::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) {
    return fail(texts.step("cannot set permissions of", tmp));
  }
  if (auto r = produce(fd); !r) return fail(r.error());
  if (::fsync(fd) != 0) return fail(texts.step("cannot flush", tmp));
  if (::close(fd) != 0) {
    fd = -1;
    return fail(texts.step("cannot close", tmp));
  }
  fd = -1;
  if (options.after_flush) options.after_flush();
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(texts.rename(target));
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

}  // namespace quorvane::base
