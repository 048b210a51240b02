#pragma once
// The recent-files list: the images and project archives the user opened, newest first, at
// most 100, kept under "recent_files" in the key-value store "recent-files.json". The
// native side never adds an entry by itself; the front end calls the five commands.
//
// Reading is element by element: an entry that breaks the entry rules is skipped and logged
// at warn level (its index and the reader's error), the readable entries are answered and
// kept; only a value that is not an array reads as empty. Every command that changes the
// list holds the store's update lock across its read, change and save, so two adds at the
// same moment keep both entries. Entries are never checked for existence. An added relative
// path is stored made full against the working folder; remove matches the stored text.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kv_store.h"
#include "project/project_stores.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::recent {

inline constexpr std::string_view kRecentFilesLogTarget = "quorvane::commands::recent_files";
inline constexpr std::string_view kRecentFilesStore = "recent-files.json";
inline constexpr std::string_view kRecentFilesKey = "recent_files";
inline constexpr size_t kMaxRecentFiles = 100;

using ::quorvane::project::RecentFile;
using ::quorvane::project::RecentFileKind;

// How the commands reach their store and the clock; tests give their own.
struct RecentFilesContext {
  // The store; its error ends up in "Failed to get store: {}".
  std::function<std::expected<std::shared_ptr<platform::KvStore>, std::string>()> open_store;
  // Whole seconds since 1970-01-01 00:00 UTC.
  std::function<uint64_t()> now_seconds;
};

// "recent-files.json" in the application-data folder (a kept-aside unreadable file is
// logged under the recent-files target) and the system clock.
RecentFilesContext app_recent_files_context();

// The display name of a path: its last name component ("/" and "\" both separate), or
// "Unknown" when it has none.
std::string recent_entry_name(std::string_view path);

// The stored list read element by element (step list 1 with the skip-and-warn rule).
std::vector<RecentFile> read_recent_list(const platform::KvStore& store);

std::expected<std::vector<RecentFile>, std::string> get_recent_files(
    const RecentFilesContext& context);
// Puts `entry` first, drops any other entry of the same path and everything past 100.
std::expected<void, std::string> add_recent_entry(const RecentFilesContext& context,
                                                  RecentFile entry);
std::expected<void, std::string> add_recent_file(const RecentFilesContext& context,
                                                 const std::string& path, uint32_t width,
                                                 uint32_t height);
std::expected<void, std::string> add_recent_project(const RecentFilesContext& context,
                                                    const std::string& path,
                                                    const std::optional<std::string>& thumbnail);
std::expected<void, std::string> clear_recent_files(const RecentFilesContext& context);
std::expected<void, std::string> remove_recent_file(const RecentFilesContext& context,
                                                    const std::string& path);

// The answer of get_recent_files: entries with their members in declaration order.
std::string recent_files_answer_text(const std::vector<RecentFile>& files);

// get_recent_files, add_recent_file, add_recent_project, clear_recent_files,
// remove_recent_file.
void register_recent_files_commands(shell::Dispatcher& dispatcher,
                                    RecentFilesContext context = app_recent_files_context());

}  // namespace quorvane::commands::recent
