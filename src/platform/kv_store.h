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

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

  // Held by a command across its read, change and save of this store.
  [[nodiscard]] std::unique_lock<std::mutex> lock_for_update() {
    return std::unique_lock<std::mutex>(update_mutex_);
  }

  explicit KvStore(std::filesystem::path path, nlohmann::json values);

private:
  std::filesystem::path path_;
  mutable std::mutex data_mutex_;
  nlohmann::json values_;
  std::mutex update_mutex_;
};

// The suffix of a kept-aside file for a moment in UTC: ".unreadable-YYYYMMDDTHHMMSSZ".
std::string unreadable_suffix(std::chrono::system_clock::time_point when);

}  // namespace quorvane::platform
