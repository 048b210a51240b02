/*
 * Steps through a directory iterator owned by the caller and returns the first entry that passes
 * the name, in-use and metadata checks. The iterator has already moved past that entry, so the
 * next call resumes after it.
 */
#include "platform/audio_cache_files.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/directory_listing.h"

namespace quorvane::platform {

namespace {

bool has_wav_extension(std::string_view name) {
  if (name == "..") return false;
  const size_t dot = name.rfind('.');
  // ".wav" has no extension, while "a.b.wav" has "wav".
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "wav";
}

std::chrono::system_clock::time_point to_time_point(const timespec& t) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

std::optional<AudioCacheFile> next_stale_audio_cache_file(
    std::filesystem::directory_iterator& listing, const std::set<std::filesystem::path>& in_use) {
  while (const auto entry = take_directory_entry(listing)) {
    const std::filesystem::path& path = entry->path();
    const std::string name = path.filename().native();
    // Paths compare as spelled, so the in-use set must name the folder as the listing does.
    if (in_use.contains(path) || !has_wav_extension(name) ||
        name.find(".tmp.") != std::string::npos) {
      continue;
    }
    struct stat st {};
    // A file that vanished since it was listed is skipped here.
    if (::lstat(path.c_str(), &st) != 0) continue;
    return AudioCacheFile{path, static_cast<uint64_t>(st.st_size), to_time_point(st.st_mtim),
                          to_time_point(st.st_atim)};
  }
  return std::nullopt;
}

}  // namespace quorvane::platform
