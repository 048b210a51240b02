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

constexpr int kStagingNameAttempts = 65536;

std::string errno_text(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// Failure texts of one write: the generic form names the step and the file; the project-file
// form is the fixed sentence with the system's error text; a caller's own form gets the step
// and the system's text.
struct FailureTexts {
  const AtomicWriteOptions& options;
  std::string step(AtomicWriteStep step, const std::string& what,
                   const std::filesystem::path& path) const {
    if (options.project_file) {
      return std::string("Failed to write project file: ") + std::strerror(errno);
    }
    if (options.failure_text) return options.failure_text(step, std::strerror(errno));
    return errno_text(what, path);
  }
  std::string rename(const std::filesystem::path& target) const {
    if (options.project_file)
      return std::string("Failed to finalise project file: ") + std::strerror(errno);
    if (options.failure_text) return options.failure_text(AtomicWriteStep::replace, std::strerror(errno));
    return errno_text("cannot replace", target);
  }
  std::string produced(std::string reason) const {
    if (options.project_file || !options.failure_text) return reason;
    return options.failure_text(AtomicWriteStep::write, reason);
  }
};

// `prefix`, six random characters of A-Z, a-z and 0-9 (drawn without bias), then `suffix`.
std::string random_staging_name(const std::string& prefix, const std::string& suffix) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kCount = sizeof kChars - 1;
  std::string name = prefix;
  while (name.size() < prefix.size() + 6) {
    std::array<uint8_t, 16> b{};
    ssize_t n = ::getrandom(b.data(), b.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel's generator is always there on supported systems
    }
    for (ssize_t i = 0; i < n && name.size() < prefix.size() + 6; ++i) {
      if (b[i] < 256 - 256 % kCount) name.push_back(kChars[b[i] % kCount]);
    }
  }
  return name + suffix;
}

// Creates the temporary file beside the target; `tmp` receives its path. -1 with errno set
// on failure (EEXIST once every name of a named staging file was taken).
int create_temporary(const std::filesystem::path& target, const std::filesystem::path& dir,
                     const AtomicWriteOptions& options, std::filesystem::path& tmp) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  if (options.project_file) {
    tmp = dir / project_temp_file_name(target, random_uuid_v4());
    return ::open(tmp.c_str(), flags, static_cast<mode_t>(options.mode));
  }
  if (!options.staging_prefix.empty()) {
    for (int attempt = 0; attempt < kStagingNameAttempts; ++attempt) {
      tmp = dir / random_staging_name(options.staging_prefix, options.staging_suffix);
      int fd = ::open(tmp.c_str(), flags, static_cast<mode_t>(options.mode));
      if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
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
  // A name near the file-name limit of 255 bytes is shortened (at a character boundary), so
  // that every name the folder takes can be saved.
  constexpr size_t kNameMax = 255;
  const size_t fixed = 1 + 1 + uuid.size() + 4;  // ".", ".", the UUID, ".tmp"
  if (name.size() + fixed > kNameMax && fixed < kNameMax) {
    size_t keep = kNameMax - fixed;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  std::string out = ".";
  out.append(name).append(".").append(uuid).append(".tmp");
  return out;
}

int write_all_errno(int fd, std::span<const std::byte> bytes) {
  const std::byte* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

std::expected<void, std::string> write_all(int fd, std::span<const std::byte> bytes) {
  if (int code = write_all_errno(fd, bytes); code != 0) {
    return std::unexpected(std::string("write failed: ") + std::strerror(code));
  }
  return {};
}

std::expected<void, std::string> atomic_write_file_with(const std::filesystem::path& target,
                                                        const AtomicProducer& produce,
                                                        AtomicWriteOptions options) {
  // A caller who words the failures meets a target that names no file where the rename
  // refuses it; the others are told at once.
  const bool no_file_name = target.filename().empty();
  if (no_file_name && !options.project_file && !options.failure_text) {
    return std::unexpected("cannot write " + target.string() + ": not a file name");
  }
  const FailureTexts texts{options};
  // The system reads a path up to its first NUL byte: one inside would write the file that
  // the text before it names, not the one asked for. Such a path names no file.
  if (target.native().find('\0') != std::string::npos) {
    errno = EINVAL;
    if (options.project_file || options.failure_text) {
      return std::unexpected(texts.step(AtomicWriteStep::create, "", target));
    }
    // The path itself is left out of the text: its NUL byte would end up in the message.
    return std::unexpected(std::string("cannot write a path that holds a NUL byte: ") +
                           std::strerror(errno));
  }
  // The folder that holds the target: "a/b/" is held by "a", as "a/b" is.
  std::filesystem::path dir = no_file_name && !options.project_file
                                  ? target.parent_path().parent_path()
                                  : target.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::path tmp;
  int fd = create_temporary(target, dir, options, tmp);
  if (fd < 0) {
    if (errno == EEXIST && options.failure_text && !options.project_file) {
      return std::unexpected(
          options.failure_text(AtomicWriteStep::create, "too many temporary files exist"));
    }
    return std::unexpected(texts.step(AtomicWriteStep::create, "cannot create temporary file in", dir));
  }
  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(message));
  };
  if (::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) {
    return fail(texts.step(AtomicWriteStep::create, "cannot set permissions of", tmp));
  }
  if (auto r = produce(fd); !r) return fail(texts.produced(r.error()));
  if (::fsync(fd) != 0) return fail(texts.step(AtomicWriteStep::flush, "cannot flush", tmp));
  if (::close(fd) != 0) {
    fd = -1;
    return fail(texts.step(AtomicWriteStep::flush, "cannot close", tmp));
  }
  fd = -1;
  if (options.after_flush) options.after_flush();
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(texts.rename(target));
  // The rename itself reaches the disk only with the folder; a failure here no longer
  // changes what the target holds, so it is not reported.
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
  // A caller who words the failures gets the system's own text as the reason.
  const bool bare_reason = static_cast<bool>(options.failure_text);
  return atomic_write_file_with(
      target,
      [&](int fd) -> std::expected<void, std::string> {
        if (!bare_reason) return write_all(fd, bytes);
        if (int code = write_all_errno(fd, bytes); code != 0) return std::unexpected(std::strerror(code));
        return {};
      },
      std::move(options));
}

std::expected<void, std::string> atomic_write_file(const std::filesystem::path& target,
                                                   std::string_view text,
                                                   AtomicWriteOptions options) {
  return atomic_write_file(target, std::as_bytes(std::span(text.data(), text.size())), options);
}

}  // namespace quorvane::base
