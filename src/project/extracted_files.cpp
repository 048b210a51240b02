/*
 * Tracks files extracted into the temporary folder so that they can be deleted when a later load
 * replaces them, all at once, or by another run after a crash. One mutex-guarded registry holds
 * the state, and a manifest file named by process id repeats the paths on disk; its `flock` tells
 * other processes whether the owner still runs. A load takes a serial, lists its files, announces
 * its document through LoadSwitchOver and then commits, which drops files no longer needed. Files
 * that a save still reads wait until the last ExtractedFilesInUse naming them ends.
 * FolderFileWriter stands apart: it writes under a temporary name and renames on commit.
 */
#include "project/extracted_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "logging/log.h"
#include "platform/temp_root.h"

namespace quorvane::project {
namespace {

constexpr std::string_view kLogTarget = "quorvane::commands::project";
// `is_extracted_name` accepts only names built from these parts, so after a change here the
// leftovers listed under the old names are left alone instead of deleted.
constexpr std::string_view kTempPrefix = "quorvane-temp-";
constexpr std::string_view kEmbeddedPrefix = "embedded-";
constexpr std::string_view kEmbeddedSuffix = ".mp4";

// The owner decides the lifetime: only entries of kind `load` can be dropped by a load's commit,
// the others stay until forgotten or until everything is deleted.
struct Listed {
  std::filesystem::path path;
  ExtractionOwner owner;
};

// State shared by the whole process. Every access goes through `mutex`, and the helpers that take
// a Registry expect the caller to hold it.
struct Registry {
  std::mutex mutex;
  std::optional<std::filesystem::path> root_override;
  std::filesystem::path manifest;
  // Open from the first listed file until `delete_all_extracted_files`. The lock lives as long as
  // this descriptor, so closing it early would make the files look like leftovers of an ended run.
  int manifest_fd = -1;
  std::vector<Listed> files;
  std::vector<uint64_t> committed;  // loads committed whose files are still listed
  std::vector<uint64_t> switched;   // loads whose documents became current, not committed yet
  uint64_t current_serial = 0;      // the load whose document became current last
  // Starts at 1, which leaves 0 in `current_serial` to mean that no load's document is current.
  uint64_t next_serial = 1;
  std::vector<std::filesystem::path> in_use;  // read by saves running now, once per save
  std::vector<std::filesystem::path> kept;    // unneeded, deleted when no save reads them
};

// Entries of `in_use` are normalized when added, so only the argument needs it here; "/t/a/../b"
// matches a stored "/t/b".
bool read_by_a_save(const Registry& r, const std::filesystem::path& file) {
  const std::filesystem::path normal = file.lexically_normal();
  return std::find(r.in_use.begin(), r.in_use.end(), normal) != r.in_use.end();
}

// Taken by every load's switch-over; when the registry's mutex is held with it, it comes second.
std::mutex& switch_over_mutex() {
  static std::mutex m;
  return m;
}

bool holds(const std::vector<uint64_t>& serials, uint64_t serial) {
  return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

Registry& registry() {
  static Registry r;
  return r;
}

// Accepts the 8-4-4-4-12 form in lowercase hex only; one uppercase digit is enough to refuse the
// name.
bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// Only the two names this program extracts, directly where it puts them.
bool is_extracted_name(const std::filesystem::path& root, const std::filesystem::path& file) {
  // The folder is compared by spelling, without resolving links, so a listed path must be written
  // with the same root that is passed in.
  if (!file.is_absolute()) return false;
  const std::string name = file.filename().string();
  const std::filesystem::path folder = file.parent_path();
  if (folder == root && name.starts_with(kTempPrefix)) {
    const std::string_view rest = std::string_view(name).substr(kTempPrefix.size());
    // The first dot ends the id, and the extension must be 1 to 16 letters or digits. "<uuid>.png"
    // passes, "<uuid>.tar.gz" does not, because its extension "tar.gz" holds a dot.
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || !is_uuid(rest.substr(0, dot))) return false;
    const std::string_view ext = rest.substr(dot + 1);
    return !ext.empty() && ext.size() <= 16 && std::all_of(ext.begin(), ext.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c));
    });
  }
  if (folder == root / kGeneratedVideoFolder && name.starts_with(kEmbeddedPrefix) &&
      name.ends_with(kEmbeddedSuffix)) {
    // The prefix holds no dot, so it cannot overlap the suffix and the subtraction cannot wrap. A
    // valid name has 49 characters: 49 - 9 - 4 leaves the 36 of the id.
    const std::string_view id = std::string_view(name).substr(
        kEmbeddedPrefix.size(), name.size() - kEmbeddedPrefix.size() - kEmbeddedSuffix.size());
    return is_uuid(id);
  }
  return false;
}

// Works on a held lock because the mutex is not recursive; `extraction_temp_root` is the variant
// that locks for itself and would deadlock if called from here.
std::expected<std::filesystem::path, std::string> root_locked(Registry& r) {
  if (r.root_override) return *r.root_override;
  return platform::temp_root();
}

// Gives a bare file name, to be joined to the root. The process id makes it unique among running
// processes, but an ended run may have left the same name behind.
std::filesystem::path manifest_name_for(pid_t pid) {
  return std::string(kExtractionManifestPrefix) + std::to_string(pid) +
         std::string(kExtractionManifestSuffix);
}

// `pread` with its own offset leaves the descriptor's position alone. A read error counts as the
// end of the file, and empty lines are skipped: "a\n\nb\nc" gives a and b, since c has no line
// end.
std::vector<std::filesystem::path> read_manifest_lines(int fd) {
  std::vector<std::filesystem::path> out;
  std::string text;
  char buf[65536];
  off_t at = 0;
  while (true) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line cut short by a crash is not trusted
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The list is plain text from disk, so each path is checked against the known name patterns before
// anything is unlinked. The result counts real deletions; a listed file that is already gone adds
// nothing.
size_t delete_listed(const std::filesystem::path& root,
                     const std::vector<std::filesystem::path>& files) {
  size_t deleted = 0;
  for (const auto& file : files) {
    if (!is_extracted_name(root, file)) {
      QV_WARN(kLogTarget, "extraction list names a foreign file; left alone",
              {"path", logging::quoted(file.string())});
      continue;
    }
    if (::unlink(file.c_str()) == 0) ++deleted;
  }
  return deleted;
}

// Opens and locks this process's manifest on first use.
std::expected<void, std::string> ensure_manifest(Registry& r) {
  if (r.manifest_fd >= 0) return {};
  auto root = root_locked(r);
  if (!root) return std::unexpected(root.error());
  const std::filesystem::path path = *root / manifest_name_for(::getpid());
  int fd = -1;
  // A sweep of another process may remove the file between its creation and the lock;
  // then it is made again.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // Opened without O_TRUNC, because the lines of an earlier run with this process id must still
    // be read below. A symbolic link under this name makes the open fail.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    // Never waits: if another descriptor holds the lock, the extraction fails with an error
    // instead of blocking under the registry's mutex.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      return std::unexpected("cannot lock " + path.string() + ": " + reason);
    }
    struct stat held {
    }, named{};
    // The lock belongs to the opened file, not to its name. If the name is gone or now leads to
    // another inode, other processes would not find this manifest, so the attempt is repeated, at
    // most 8 times.
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return std::unexpected("cannot keep " + path.string());
  // A manifest left by an ended run that had this same process id.
  delete_listed(*root, read_manifest_lines(fd));
  // Emptied only after the old files were deleted; in the other order a crash in between would
  // lose the only record of them.
  if (::ftruncate(fd, 0) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return std::unexpected("cannot reset " + path.string() + ": " + reason);
  }
  // Stored last, so after any failure above `manifest_fd` is still -1 and the next call starts
  // over.
  r.manifest = path;
  r.manifest_fd = fd;
  return {};
}

}  // namespace

// Serials are not reused within a process; even `delete_all_extracted_files` leaves the counter
// running, so an old load cannot be mistaken for a new one.
uint64_t next_load_serial() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.next_serial++;
}

// To be called before the file is created. If the process dies in between, the manifest names a
// file that does not exist, which a sweep passes over; in the other order the file would stay with
// nothing naming it.
std::expected<void, std::string> note_extracted_file(const std::filesystem::path& file,
                                                     ExtractionOwner owner) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto ok = ensure_manifest(r); !ok) return ok;
  std::string line = file.string();
  // The manifest holds one path per line, so a line break inside a path would read back as two
  // entries.
  if (line.find('\n') != std::string::npos) return std::unexpected("file name holds a line break");
  line.push_back('\n');
  if (::lseek(r.manifest_fd, 0, SEEK_END) < 0) {
    return std::unexpected(std::string("cannot list extracted file: ") + std::strerror(errno));
  }
  if (auto w = base::write_all(r.manifest_fd, std::as_bytes(std::span(line.data(), line.size())));
      !w) {
    return std::unexpected("cannot list extracted file: " + w.error());
  }
  // Reached only once the line is on the manifest, so an error return adds nothing to the list in
  // memory.
  r.files.push_back({file, owner});
  return {};
}

// Drops the entry from memory only, by exact spelling. The line in the manifest stays, so a later
// sweep may still try that path.
void forget_extracted_file(const std::filesystem::path& file) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.files, [&](const Listed& l) { return l.path == file; });
}

// Compares normalized paths, unlike `forget_extracted_file`. Files moved from the list to `kept`
// are no longer reported.
bool is_extracted_file(const std::filesystem::path& file) {
  const std::filesystem::path wanted = file.lexically_normal();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return std::any_of(r.files.begin(), r.files.end(),
                     [&](const Listed& l) { return l.path.lexically_normal() == wanted; });
}

std::expected<void, std::string> write_extracted_file(const std::filesystem::path& file,
                                                      std::span<const uint8_t> bytes,
                                                      ExtractionOwner owner) {
  if (auto ok = note_extracted_file(file, owner); !ok) return ok;
  // O_EXCL refuses a name that already exists. That failure path does not unlink, because the file
  // there was not made by this call.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const std::string reason = std::strerror(errno);
    forget_extracted_file(file);
    return std::unexpected(reason);
  }
  const auto written = base::write_all(fd, std::as_bytes(bytes));
  int error = written ? 0 : errno;
  // `close` can be the first to report a failed write, so its result counts too, but an earlier
  // error takes precedence.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(file.c_str());
    forget_extracted_file(file);
    return std::unexpected(std::string(std::strerror(error)));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> generated_video_folder(
    const std::filesystem::path& temp_root) {
  // An empty argument selects the process's own extraction root, including a root set for tests.
  std::filesystem::path root = temp_root;
  if (root.empty()) {
    auto found = extraction_temp_root();
    if (!found) return std::unexpected(found.error());
    root = *found;
  }
  const std::filesystem::path folder = root / kGeneratedVideoFolder;
  // An existing entry is fine at this point; the check below decides whether it can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  struct stat st {};
  // `lstat` looks at the entry itself, so a symbolic link is refused even when it leads to a
  // folder of this user.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(folder.string() + " is not a folder of this user");
  }
  return folder;
}

namespace {

// Keeps a name to a single path component, so the `openat` and `renameat` calls below stay inside
// the opened folder.
bool valid_file_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

std::unexpected<std::string> system_error(int code) { return std::unexpected(std::string(std::strerror(code))); }

// How much is written before the disk is asked to start writing it back.
constexpr uint64_t kWriteBackStep = 8u << 20;

}  // namespace

std::expected<FolderFileWriter, std::string> FolderFileWriter::create(const std::filesystem::path& folder,
                                                                      std::string_view stem) {
  if (!valid_file_name(stem)) return std::unexpected(std::string("invalid file name"));
  // The folder is held by descriptor from here on: the owner check, the temporary file and the
  // rename all concern this same folder, even if its path is renamed meanwhile.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return system_error(errno);
  struct stat st {};
  if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(dir);
    return std::unexpected(folder.string() + " is not a folder of this user");
  }
  // Lies in the target folder so that the final rename stays within one directory. The stem
  // "clip.mp4" gives ".clip.mp4.<uuid>.tmp", and the random part keeps two writers of one name
  // apart.
  std::string temp = "." + std::string(stem) + "." + base::random_uuid_v4() + ".tmp";
  const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int code = errno;
    ::close(dir);
    return system_error(code);
  }
  return FolderFileWriter(dir, fd, std::move(temp));
}

// Both descriptors become -1 in the source, so its destructor neither closes them nor unlinks the
// temporary file the new object now owns.
FolderFileWriter::FolderFileWriter(FolderFileWriter&& other) noexcept
    : dir_(std::exchange(other.dir_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)),
      written_(other.written_),
      written_back_(other.written_back_) {}

// An open `fd_` means that no commit took the file over, so the unfinished temporary file is
// removed. After a commit only the folder descriptor is left to close.
FolderFileWriter::~FolderFileWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlinkat(dir_, temp_.c_str(), 0);
  }
  if (dir_ >= 0) ::close(dir_);
}

std::expected<void, std::string> FolderFileWriter::write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return system_error(EBADF);
  if (auto written = base::write_all(fd_, std::as_bytes(bytes)); !written) return system_error(errno != 0 ? errno : EIO);
  written_ += bytes.size();
  // With writes of 3 MiB the third brings the difference to 9 MiB, which passes the 8 MiB step;
  // bytes 0 to 9 MiB are submitted and counting restarts from there.
  if (written_ - written_back_ >= kWriteBackStep) {
    // Only a hint: the flush of `commit` is what makes the bytes durable.
    (void)::sync_file_range(fd_, static_cast<off_t>(written_back_), static_cast<off_t>(written_ - written_back_),
                            SYNC_FILE_RANGE_WRITE);
    written_back_ = written_;
  }
  return {};
}

// Can get past its checks once: `fd_` is given up on success and on failure, and later calls
// return EBADF. An invalid name is refused before that, so the writer stays usable and another
// name can be tried.
std::expected<void, std::string> FolderFileWriter::commit(std::string_view name) {
  if (fd_ < 0) return system_error(EBADF);
  if (!valid_file_name(name)) return std::unexpected(std::string("invalid file name"));
  // Flushed before the rename, so that after a crash the final name does not lead to contents that
  // never reached the disk. The first error is the one reported, and any error prevents the
  // rename.
  int error = ::fsync(fd_) != 0 ? errno : 0;
  if (::close(std::exchange(fd_, -1)) != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(dir_, temp_.c_str(), dir_, std::string(name).c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(dir_, temp_.c_str(), 0);
    return system_error(error);
  }
  ::fsync(dir_);
  return {};
}

// Readers of `name` see either the old contents or the complete new ones, since the rename
// replaces the file in one step. When a write fails, the writer's destructor removes the temporary
// file and the old one stays.
std::expected<void, std::string> replace_file_in_folder(const std::filesystem::path& folder,
                                                        std::string_view name,
                                                        std::span<const uint8_t> bytes) {
  auto file = FolderFileWriter::create(folder, name);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  return file->commit(name);
}

// Waits until no other load is switching over. Taking this mutex before the registry's, as
// `document_is_current` does next, keeps the lock order the same everywhere.
LoadSwitchOver::LoadSwitchOver() : lock_(switch_over_mutex()) {}

void LoadSwitchOver::document_is_current(uint64_t load_serial) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.current_serial = load_serial;
  // Remembered until the commit, which needs to tell a load that was current and then replaced
  // from one that never became current.
  if (!holds(r.switched, load_serial)) r.switched.push_back(load_serial);
}

// Say load 1 is committed and 2 becomes current: committing 2 deletes the files of 1. If 3 and
// then 4 become current before 3 commits, committing 3 deletes only the files of 3, and those of 2
// go when 4 commits. A load 5 that never became current keeps its own files and those of 4.
void commit_load_extraction(uint64_t load_serial) {
  auto& r = registry();
  std::vector<std::filesystem::path> doomed;
  {
    std::lock_guard lock(r.mutex);
    const bool became_current = holds(r.switched, load_serial);
    std::erase(r.switched, load_serial);
    const bool superseded = became_current && r.current_serial != load_serial;
    // Whose files stay: a superseded load's own go; otherwise this load's and, when this load
    // left the current project alone, those of the load whose document is current.
    auto doomed_owner = [&](uint64_t serial) {
      if (superseded) return serial == load_serial;
      if (serial == load_serial) return false;
      if (!became_current && serial == r.current_serial) return false;
      // Loads that have not committed yet are spared, because their extraction may still be going
      // on.
      return holds(r.committed, serial);
    };
    std::erase_if(r.files, [&](const Listed& l) {
      const bool gone =
          l.owner.kind == ExtractionOwner::Kind::load && doomed_owner(l.owner.load_serial);
      if (gone) doomed.push_back(l.path);
      return gone;
    });
    // A superseded load is not recorded as committed, since its files have just been dropped;
    // older commits stay listed for the current load to clear.
    if (!superseded) {
      std::erase_if(r.committed, [&](uint64_t serial) { return doomed_owner(serial); });
      if (!holds(r.committed, load_serial)) r.committed.push_back(load_serial);
    }
    // Files that a running save reads move to `kept` instead of being unlinked now; the end of the
    // last such save deletes them.
    std::erase_if(doomed, [&](const std::filesystem::path& path) {
      if (!read_by_a_save(r, path)) return false;
      r.kept.push_back(path);
      return true;
    });
  }
  for (const auto& path : doomed) ::unlink(path.c_str());
}

ExtractedFilesInUse::ExtractedFilesInUse(std::span<const std::filesystem::path> files) {
  for (const auto& file : files) files_.push_back(file.lexically_normal());
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Added without removing duplicates: two saves reading one file give two entries, which serve as
  // a count of its readers.
  r.in_use.insert(r.in_use.end(), files_.begin(), files_.end());
}

ExtractedFilesInUse::~ExtractedFilesInUse() {
  auto& r = registry();
  std::vector<std::filesystem::path> released;
  {
    std::lock_guard lock(r.mutex);
    // Takes out one entry per file, not all equal ones, so a second save that reads the same file
    // still protects it.
    for (const auto& file : files_) {
      const auto held = std::find(r.in_use.begin(), r.in_use.end(), file);
      if (held != r.in_use.end()) r.in_use.erase(held);
    }
    // Looks at the whole `kept` list, but deletes only paths with no reader left.
    std::erase_if(r.kept, [&](const std::filesystem::path& path) {
      if (read_by_a_save(r, path)) return false;
      released.push_back(path);
      return true;
    });
  }
  for (const auto& path : released) ::unlink(path.c_str());
}

// Resets the registry as if nothing had been extracted; the next listed file creates and locks a
// new manifest. `in_use` is left as it is, because each ExtractedFilesInUse takes its own entries
// out.
void delete_all_extracted_files() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& l : r.files) ::unlink(l.path.c_str());
  for (const auto& path : r.kept) ::unlink(path.c_str());
  r.files.clear();
  r.kept.clear();
  r.committed.clear();
  r.switched.clear();
  r.current_serial = 0;
  if (r.manifest_fd >= 0) {
    ::unlink(r.manifest.c_str());
    ::close(r.manifest_fd);
    r.manifest_fd = -1;
    r.manifest.clear();
  }
}

// Meant for manifests whose process has ended, which shows in their lock being free. Returns the
// number of extracted files deleted, not counting the manifests themselves.
std::size_t sweep_extraction_leftovers(const std::filesystem::path& temp_root) {
  std::filesystem::path root = temp_root;
  if (root.empty()) {
    auto found = extraction_temp_root();
    if (!found) {
      QV_WARN(kLogTarget, "cannot sweep extracted files", {"error", found.error()});
      return 0;
    }
    root = *found;
  }
  const std::filesystem::path own = root / manifest_name_for(::getpid());
  size_t deleted = 0;
  // With the error code, a root that cannot be opened gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kExtractionManifestPrefix) ||
        !name.ends_with(kExtractionManifestSuffix)) {
      continue;
    }
    // A manifest under this process's own id is either in use or a leftover that `ensure_manifest`
    // clears on first use.
    if (entry.path() == own) continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);  // a running process holds it, or it is not ours
      continue;
    }
    // The lock is held until the manifest is unlinked. A process that opened the same name
    // meanwhile then finds that its inode no longer matches and makes a new file.
    deleted += delete_listed(root, read_manifest_lines(fd));
    ::unlink(entry.path().c_str());
    ::close(fd);
  }
  if (deleted > 0) {
    QV_INFO(kLogTarget, "deleted files extracted by ended runs", {"deleted", deleted});
  }
  return deleted;
}

// Gives the manifests of running processes together with the paths they list, all normalized, so
// callers must normalize a path before looking it up. This process's own manifest is included,
// since `flock` conflicts between two separate opens even within one process.
std::set<std::filesystem::path> files_of_running_extractions(
    const std::filesystem::path& temp_root) {
  std::set<std::filesystem::path> in_use;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(temp_root, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kExtractionManifestPrefix) ||
        !name.ends_with(kExtractionManifestSuffix)) {
      continue;
    }
    // O_NONBLOCK keeps the open from hanging on a named pipe; the type check below then skips it.
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    // A lock taken here means its process has ended: the next start sweeps its files.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      ::close(fd);
      continue;
    }
    in_use.insert(entry.path().lexically_normal());
    for (const auto& file : read_manifest_lines(fd)) in_use.insert(file.lexically_normal());
    ::close(fd);
  }
  return in_use;
}

// Empty until the first file is listed and again after everything was deleted.
std::filesystem::path extraction_manifest_path() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.manifest;
}

// Takes effect for later root lookups only; a manifest that is already open stays where it is.
void set_extraction_temp_root_for_tests(const std::filesystem::path& root) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.root_override = root;
}

std::expected<std::filesystem::path, std::string> extraction_temp_root() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return root_locked(r);
}

}  // namespace quorvane::project
