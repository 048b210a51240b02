#pragma once
// `clear_quorvane_temp_data`: removes the program's own leftovers from the per-user
// temporary root (top level only; the root itself stays) and reports what it scanned,
// removed and failed. An entry is the program's own when its name starts, byte for byte,
// with "quorvane_", "quorvane-", "trossenik_" or "trossenik-". Symbolic links are removed
// as links and never followed, also inside removed folders; a folder where another file
// system (or a bind mount) is mounted is never entered, and its removal fails as busy.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::audio {

struct TempDataCleanupReport {
  uint64_t scanned_entries = 0;
  uint64_t matched_entries = 0;
  uint64_t deleted_entries = 0;
  uint64_t deleted_bytes = 0;  // saturates at 2^64 - 1
  uint64_t failed_entries = 0;
  std::vector<std::string> errors;  // in the order met
};

// The size of a file, link or folder with everything below it, without following links.
std::expected<uint64_t, std::string> measure_path_size(const std::filesystem::path& path);

// Fails only when the temporary root cannot be read.
std::expected<TempDataCleanupReport, std::string> clear_quorvane_temp_data(
    const platform::EnvLookup& env = platform::process_env());

// {scannedEntries, matchedEntries, deletedEntries, deletedBytes, failedEntries, errors}.
std::string temp_data_report_json(const TempDataCleanupReport& report);

void register_temp_data_commands(shell::Dispatcher& dispatcher,
                                 platform::EnvLookup env = platform::process_env());

}  // namespace quorvane::commands::audio
