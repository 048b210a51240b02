/*
 * Picks the log files out of a folder listing, one per call; the position stays in the caller's
 * iterator, so repeated calls walk the folder once.
 */
#include "logging/log_files.h"

#include <string>

#include "base/unicode_text.h"
#include "platform/directory_listing.h"

namespace quorvane::logging {

namespace {

bool is_log_file_name(const std::string& name) {
  return name.size() >= 9 && name.starts_with("quorvane.") && name.ends_with(".log");
}

}  // namespace

std::optional<std::filesystem::directory_entry> next_log_file_entry(
    std::filesystem::directory_iterator& listing) {
  while (auto entry = platform::take_directory_entry(listing)) {
    const std::string name =
        base::encode_utf8(base::decode_utf8_lossy(entry->path().filename().native()));
    // Entries with other names are consumed and skipped, not returned.
    if (is_log_file_name(name)) return entry;
  }
  return std::nullopt;
}

}  // namespace quorvane::logging
