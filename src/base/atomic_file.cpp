#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/unicode_text.h"

namespace quorvane::base {
namespace {

constexpr int kStagingNameAttempts = 65536;
// Fresh names tried for a project file's temporary file that another save removed at once.
constexpr int kProjectTempAttempts = 16;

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
// The characters of the six random ones in a staging file's name.
constexpr std::string_view kStagingChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string random_staging_name(const std::string& prefix, const std::string& suffix) {
  constexpr auto kCount = static_cast<unsigned>(kStagingChars.size());
  std::string name = prefix;
  while (name.size() < prefix.size() + 6) {
    std::array<uint8_t, 16> b{};
    ssize_t n = ::getrandom(b.data(), b.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel's generator is always there on supported systems
    }
    for (ssize_t i = 0; i < n && name.size() < prefix.size() + 6; ++i) {
      if (b[i] < 256 - 256 % kCount) name.push_back(kStagingChars[b[i] % kCount]);
    }
  }
  return name + suffix;
}

// Whether `name` is the temporary name of a project-file write whose target name gives
// `sample` (`project_temp_file_name` with a UUID of zeros): the same text with a version-4
// UUID in lower-case text in place of the zeros.
bool is_project_temp_name(std::string_view name, std::string_view sample) {
  constexpr size_t kUuid = 36;
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() != sample.size() || sample.size() < kUuid + kSuffix.size()) return false;
  const size_t at = sample.size() - kUuid - kSuffix.size();
  if (name.substr(0, at) != sample.substr(0, at) || !name.ends_with(kSuffix)) return false;
  return is_uuid_v4_text(name.substr(at, kUuid));
}

// Deletes from `dir` the temporary files that earlier saves of `target` left when they ended
// before their rename: files of the project-file form whose lock no writer holds.
void remove_abandoned_project_temporaries(const std::filesystem::path& target,
                                          const std::filesystem::path& dir) {
  const std::string sample = project_temp_file_name(target, std::string(36, '0'));
  remove_unheld_files(dir,
                      [&](std::string_view name) { return is_project_temp_name(name, sample); });
}

// Whether `name` is a named staging file of `options`: its prefix, six letters or digits,
// then its suffix.
bool is_staging_name(std::string_view name, const AtomicWriteOptions& options) {
  const std::string& prefix = options.staging_prefix;
  const std::string& suffix = options.staging_suffix;
  if (name.size() != prefix.size() + 6 + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  return name.substr(prefix.size(), 6).find_first_not_of(kStagingChars) == std::string_view::npos;
}

// Takes the lock of a temporary file just created at `tmp`: true when it is held (or the folder
// has no locks, where nothing sweeps either), false when a sweep of another write took the
// file for an abandoned one before the lock was taken, and a fresh name must be drawn.
bool hold_new_temporary(int fd, const std::filesystem::path& tmp) {
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!held) return errno != EWOULDBLOCK;
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 &&
         ::fstatat(AT_FDCWD, tmp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Creates the temporary file beside the target; `tmp` receives its path. -1 with errno set
// on failure (EEXIST once every name of a named staging file was taken).
int create_temporary(const std::filesystem::path& target, const std::filesystem::path& dir,
                     const AtomicWriteOptions& options, std::filesystem::path& tmp) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  if (options.project_file) {
    // The file is held locked while it is written, so that no other save takes it for one
    // that was abandoned. One that such a save removed before the lock was taken is made anew.
    for (int attempt = 0;; ++attempt) {
      tmp = dir / project_temp_file_name(target, random_uuid_v4());
      const int fd = ::open(tmp.c_str(), flags, static_cast<mode_t>(options.mode));
      if (fd < 0 || attempt == kProjectTempAttempts - 1) return fd;
      if (hold_new_temporary(fd, tmp)) return fd;
      ::close(fd);
    }
  }
  if (!options.staging_prefix.empty()) {
    for (int attempt = 0; attempt < kStagingNameAttempts; ++attempt) {
      tmp = dir / random_staging_name(options.staging_prefix, options.staging_suffix);
      int fd = ::open(tmp.c_str(), flags, static_cast<mode_t>(options.mode));
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0 || !options.sweep_abandoned_staging || hold_new_temporary(fd, tmp)) return fd;
      ::close(fd);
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

bool is_uuid_v4_text(std::string_view text) {
  constexpr size_t kUuid = 36;
  if (text.size() != kUuid) return false;
  for (size_t i = 0; i < kUuid; ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text[14] == '4';
}

UniqueFd create_held_file(const std::filesystem::path& path, unsigned mode) {
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), kFlags, static_cast<mode_t>(mode)));
    if (!fd) return fd;
    if (hold_new_temporary(fd.get(), path)) return fd;
    // Another write's clean-up took the file before its lock was held: make it anew.
  }
  errno = EAGAIN;
  return {};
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

int write_refusal_errno(const std::filesystem::path& file, unsigned mode) {
  if ((mode & 0222) == 0) return EACCES;
  if (::access(file.c_str(), W_OK) == 0) return 0;
  return errno;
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
  const bool held_staging =
      options.sweep_abandoned_staging && !options.project_file && !options.staging_prefix.empty();
  if (options.project_file) remove_abandoned_project_temporaries(target, dir);
  if (held_staging) {
    remove_unheld_files(dir, [&](std::string_view name) { return is_staging_name(name, options); });
  }
  std::filesystem::path tmp;
  int fd = create_temporary(target, dir, options, tmp);
  if (fd < 0) {
    if (errno == EEXIST && options.failure_text && !options.project_file) {
      return std::unexpected(
          options.failure_text(AtomicWriteStep::create, "too many temporary files exist"));
    }
    return std::unexpected(texts.step(AtomicWriteStep::create, "cannot create temporary file in", dir));
  }
  // A held temporary file's lock outlives the close of `fd` through this copy, up to the rename.
  int lock_fd = -1;
  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    if (lock_fd >= 0) ::close(lock_fd);
    return std::unexpected(std::move(message));
  };
  if (::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) {
    return fail(texts.step(AtomicWriteStep::create, "cannot set permissions of", tmp));
  }
  if (auto r = produce(fd); !r) return fail(texts.produced(r.error()));
  if (::fsync(fd) != 0) return fail(texts.step(AtomicWriteStep::flush, "cannot flush", tmp));
  if (options.project_file || held_staging) lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (::close(fd) != 0) {
    fd = -1;
    return fail(texts.step(AtomicWriteStep::flush, "cannot close", tmp));
  }
  fd = -1;
  if (options.after_flush) options.after_flush();
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(texts.rename(target));
  if (lock_fd >= 0) ::close(lock_fd);
  // The rename itself reaches the disk only with the folder.
  flush_folder(dir);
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

std::vector<std::string> remove_unheld_files(const std::filesystem::path& dir,
                                             const std::function<bool(std::string_view)>& matches) {
  std::vector<std::string> removed;
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return removed;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    if (matches(entry->d_name)) names.emplace_back(entry->d_name);
  }
  const int dfd = ::dirfd(folder);
  for (const auto& name : names) {
    const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
        ::unlinkat(dfd, name.c_str(), 0) == 0) {
      removed.push_back(name);
    }
    ::close(fd);
  }
  ::closedir(folder);
  return removed;
}

int rename_no_replace_errno(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

void flush_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace quorvane::base
