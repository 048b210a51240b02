#pragma once
// Finding stale files in the timeline audio cache folder: a candidate is a file whose full
// path is not in use, whose extension (the text after the last dot of its name; a name that
// begins with its only dot, and "..", have none) is exactly "wav", and whose name does not
// contain ".tmp." (a file still being written). Which candidates to delete is the caller's
// rule.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>

namespace quorvane::platform {

struct AudioCacheFile {
  std::filesystem::path path;  // the full path, as listed
  uint64_t size = 0;           // of the entry itself (a link is not followed)
  std::chrono::system_clock::time_point modified;
  std::chrono::system_clock::time_point accessed;
};

// The next entry of `listing` that may be deleted, with its size and times, or none once the
// listing is exhausted. Entries whose metadata cannot be read are skipped; a listing that
// fails to advance ends there.
std::optional<AudioCacheFile> next_stale_audio_cache_file(
    std::filesystem::directory_iterator& listing, const std::set<std::filesystem::path>& in_use);

}  // namespace quorvane::platform
