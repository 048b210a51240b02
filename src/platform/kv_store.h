#pragma once
// The application's JSON key-value stores: one JSON object per file in the application-data
// folder ($XDG_DATA_HOME/com.quorvane.editor), keys sorted bytewise (nlohmann::json keeps its
// members in a std::map), values any JSON.
//
// One instance per file and process: every `open` of the same file returns the same object,
// which lives until the process ends. `get`, `set` and `save` are each serialised by the
// store itself; a command that reads a value, changes it and saves it holds `lock_for_update`
// across the three steps, so two such commands never lose each other's change.
//
// A missing file opens empty. A file that exists but cannot be read or parsed (or whose
// top-level value is not an object) is renamed to "<name>.unreadable-<UTC time>" in the same
// folder before the store opens empty, so no later save can destroy it; the rename is
// reported through `KvStoreOptions::on_kept_aside` (the caller logs it). When that rename
// fails the open fails: the file is never silently replaced.
//
// `save` writes the whole object through the atomic-replace helper (temporary file, flush,
// rename), so a crash during a save leaves the previous file.
//
// Two editors may run at once over the same folder. `lock_for_update` also takes an exclusive
// lock (flock) on "<name>.lock" beside the file, held until the update ends, and then reads
// the file again when another process has replaced it since this one last read or wrote it,
// so a change saved by the other editor is part of what this update changes and saves
// instead of being overwritten by this process's older copy. A file found unreadable at that
// point is kept aside as at the first open, and the store keeps the values it holds. Where the
// lock file cannot be made (a read-only folder), the update goes on without it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_stamp.h"
#include "base/unique_fd.h"
#include "json/nlohmann.h"
#include "platform/folders.h"

namespace quorvane::platform {

struct KvStoreOptions {
  // Called once, at the first open of the file, when the existing file was set aside:
  // the store's file, the name it was kept as and why it could not be read.
  std::function<void(const std::filesystem::path& file, const std::filesystem::path& kept_as,
                     std::string_view reason)>
      on_kept_aside;
};

class KvStore {
public:
  // The store of `file_name` (a plain file name, no folder) in the application-data folder,
  // creating the folder when missing.
  static std::expected<std::shared_ptr<KvStore>, std::string> open(
      std::string_view file_name, const KvStoreOptions& options = {},
      const EnvLookup& env = process_env());
  // The store kept in `file` (an absolute path); the folder is created at the first save.
  static std::expected<std::shared_ptr<KvStore>, std::string> open_at(
      const std::filesystem::path& file, const KvStoreOptions& options = {});

  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The value of `key`, or nothing when the key is absent.
  std::optional<nlohmann::json> get(std::string_view key) const;
  // Sets `key` in memory; `save` writes it.
  void set(std::string_view key, nlohmann::json value);
  // Writes the whole store to its file now. The error is the writer's text.
  std::expected<void, std::string> save();

  // One update of the store: the other updates, of this process and of other editors, wait
  // until it ends.
  class UpdateLock {
  public:
    UpdateLock(std::unique_lock<std::mutex> in_process, base::UniqueFd lock_file)
        : in_process_(std::move(in_process)), lock_file_(std::move(lock_file)) {}

  private:
    std::unique_lock<std::mutex> in_process_;
    base::UniqueFd lock_file_;  // released first, when it closes
  };

  // Held by a command across its read, change and save of this store; the store holds what
  // its file holds when this returns.
  [[nodiscard]] UpdateLock lock_for_update();

  // What identifies one version of the file: it changes with every replacement.
  using FileStamp = base::FileStamp;

  KvStore(std::filesystem::path path, nlohmann::json values, FileStamp stamp,
          KvStoreOptions options);

private:
  void reload_if_replaced();

  std::filesystem::path path_;
  KvStoreOptions options_;
  mutable std::mutex data_mutex_;
  nlohmann::json values_;
  FileStamp stamp_;  // of the file as last read or written by this process
  std::mutex update_mutex_;
};

// The suffix of a kept-aside file for a moment in UTC: ".unreadable-YYYYMMDDTHHMMSSZ".
std::string unreadable_suffix(std::chrono::system_clock::time_point when);

}  // namespace quorvane::platform
