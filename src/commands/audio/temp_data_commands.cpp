#include "commands/audio/temp_data_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "base/unicode_text.h"
#include "base/unique_fd.h"
#include "json/output.h"
#include "platform/temp_root.h"
#include "project/extracted_files.h"

namespace quorvane::commands::audio {

namespace {

constexpr uint64_t kMaxBytes = std::numeric_limits<uint64_t>::max();

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > kMaxBytes - a ? kMaxBytes : a + b;
}

std::string errno_text(int err) { return std::strerror(err); }

using Fd = base::UniqueFd;

// Opens the folder `name` in `dir` without following a link in its place.
int open_folder_at(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

struct Listing {
  std::vector<std::string> names;  // without "." and ".."
  int read_error = 0;              // set when the listing broke off after it started
};

// Lists the open folder `dir`, which stays open; fails only when the listing cannot start.
std::expected<Listing, int> list_folder(int dir) {
  int copy = ::dup(dir);
  if (copy < 0) return std::unexpected(errno);
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    int err = errno;
    ::close(copy);
    return std::unexpected(err);
  }
  Listing listing;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      listing.read_error = errno;
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") listing.names.emplace_back(name);
  }
  ::closedir(stream);
  return listing;
}

// The whole listing of `dir`, or the first error met.
std::expected<std::vector<std::string>, int> list_names(int dir) {
  auto listing = list_folder(dir);
  if (!listing) return std::unexpected(listing.error());
  if (listing->read_error != 0) return std::unexpected(listing->read_error);
  return std::move(listing->names);
}

bool is_real_folder(const struct stat& st) { return S_ISDIR(st.st_mode); }  // lstat: never a link

std::expected<uint64_t, int> measure_at(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (!is_real_folder(st)) return static_cast<uint64_t>(st.st_size);
  Fd folder(open_folder_at(dir, name));
  if (folder.get() < 0) return std::unexpected(errno);
  auto names = list_names(folder.get());
  if (!names) return std::unexpected(names.error());
  uint64_t total = 0;
  for (const auto& child : *names) {
    auto size = measure_at(folder.get(), child.c_str());
    if (!size) return size;
    total = saturating_add(total, *size);
  }
  return total;
}

// Whether the open folder `folder` is where a file system (a bind mount too) is mounted,
// seen from its parent folder `parent`: what lies in it is not ours to delete.
bool is_mount_root(int parent, int folder) {
  struct statx sx {};
  if (::statx(folder, "", AT_EMPTY_PATH, STATX_TYPE, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // Kernels that do not tell: another device at least is another file system.
  struct stat above {};
  struct stat own {};
  return ::fstat(parent, &above) != 0 || ::fstat(folder, &own) != 0 || above.st_dev != own.st_dev;
}

// Files that a running editor, this one or another, may still read: the project media it
// extracted and the lists that name them. Full paths, normalised.
using TempEntriesInUse = std::set<std::filesystem::path>;

bool is_temp_entry_in_use(const TempEntriesInUse& in_use, const std::filesystem::path& path) {
  return in_use.contains(path.lexically_normal());
}

// Removes the folder `name` (full path `path`) in `dir` with everything in it; links inside
// go as links. A mounted folder is never entered, and a file in use is kept: either fails as
// its removal would, busy (the rest of the folder still goes).
std::expected<void, int> remove_folder_at(int dir, const char* name,
                                          const std::filesystem::path& path,
                                          const TempEntriesInUse& in_use) {
  {
    Fd folder(open_folder_at(dir, name));
    if (folder.get() < 0) return std::unexpected(errno);
    if (is_mount_root(dir, folder.get())) return std::unexpected(EBUSY);
    auto names = list_names(folder.get());
    if (!names) return std::unexpected(names.error());
    bool busy = false;
    for (const auto& child : *names) {
      const std::filesystem::path child_path = path / child;
      if (is_temp_entry_in_use(in_use, child_path)) {
        busy = true;
        continue;
      }
      struct stat st {};
      if (::fstatat(folder.get(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(errno);
      }
      if (is_real_folder(st)) {
        auto removed = remove_folder_at(folder.get(), child.c_str(), child_path, in_use);
        if (!removed && removed.error() != EBUSY) return removed;
        busy = busy || !removed;
      } else if (::unlinkat(folder.get(), child.c_str(), 0) != 0) {
        return std::unexpected(errno);
      }
    }
    if (busy) return std::unexpected(EBUSY);
  }
  if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> remove_entry_at(int dir, const char* name,
                                         const std::filesystem::path& path,
                                         const TempEntriesInUse& in_use) {
  if (is_temp_entry_in_use(in_use, path)) return std::unexpected(EBUSY);
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (is_real_folder(st)) return remove_folder_at(dir, name, path, in_use);
  if (::unlinkat(dir, name, 0) != 0) return std::unexpected(errno);
  return {};
}

bool is_own_name(std::string_view name) {
  if (!base::is_valid_utf8(name)) return false;
  for (std::string_view prefix : {"quorvane_", "quorvane-", "trossenik_", "trossenik-"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::expected<uint64_t, std::string> measure_path_size(const std::filesystem::path& path) {
  auto size = measure_at(AT_FDCWD, path.c_str());
  if (!size) return std::unexpected(errno_text(size.error()));
  return *size;
}

std::expected<TempDataCleanupReport, std::string> clear_quorvane_temp_data(
    const platform::EnvLookup& env) {
  const std::filesystem::path root =
      platform::system_temp_folder(env) / ("quorvane-" + std::to_string(::geteuid()));
  auto fail = [&](const std::string& why) -> std::expected<TempDataCleanupReport, std::string> {
    return std::unexpected("Failed to read temp directory " + root.string() + ": " + why);
  };
  if (auto checked = platform::temp_root(env); !checked) return fail(checked.error());
  Fd dir(open_folder_at(AT_FDCWD, root.c_str()));
  if (dir.get() < 0) return fail(errno_text(errno));
  // Checked again on the open folder, so a swap after the check is not followed.
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return fail(errno_text(errno));
  if (st.st_uid != ::geteuid()) return fail(root.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) return fail(root.string() + " is accessible to other users");
  auto listing = list_folder(dir.get());
  if (!listing) return fail(errno_text(listing.error()));
  const TempEntriesInUse in_use = quorvane::project::files_of_running_extractions(root);
  TempDataCleanupReport report;
  for (const auto& name : listing->names) {
    report.scanned_entries += 1;
    if (!is_own_name(name)) continue;
    report.matched_entries += 1;
    const std::string path = (root / name).string();
    uint64_t size = 0;
    if (auto measured = measure_at(dir.get(), name.c_str()); measured) {
      size = *measured;
    } else {
      report.errors.push_back("Could not size " + path +
                              " before deleting: " + errno_text(measured.error()));
    }
    if (auto removed = remove_entry_at(dir.get(), name.c_str(), root / name, in_use); removed) {
      report.deleted_entries += 1;
      report.deleted_bytes = saturating_add(report.deleted_bytes, size);
    } else {
      report.failed_entries += 1;
      report.errors.push_back("Failed to delete " + path + ": " + errno_text(removed.error()));
    }
  }
  if (listing->read_error != 0) {
    report.failed_entries += 1;
    report.errors.push_back("Failed to read a temp entry: " + errno_text(listing->read_error));
  }
  return report;
}

std::string temp_data_report_json(const TempDataCleanupReport& report) {
  std::string text;
  json::TextOutput out(text);
  out.begin_object();
  out.key("scannedEntries");
  out.u64(report.scanned_entries);
  out.key("matchedEntries");
  out.u64(report.matched_entries);
  out.key("deletedEntries");
  out.u64(report.deleted_entries);
  out.key("deletedBytes");
  out.u64(report.deleted_bytes);
  out.key("failedEntries");
  out.u64(report.failed_entries);
  out.key("errors");
  out.begin_array();
  for (const auto& error : report.errors) out.string(error);
  out.end_array();
  out.end_object();
  return text;
}

void register_temp_data_commands(shell::Dispatcher& dispatcher, platform::EnvLookup env) {
  (void)dispatcher.register_spawning(
      "clear_quorvane_temp_data", [env = std::move(env)]() -> shell::CommandResult {
        auto report = clear_quorvane_temp_data(env);
        if (!report) return std::unexpected(std::move(report.error()));
        return shell::Answer::from_json_text(temp_data_report_json(*report));
      });
}

}  // namespace quorvane::commands::audio
