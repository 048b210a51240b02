#pragma once
// Pruning of one folder of cached WAV files: files that nothing refers to any more go,
// except the three newest of them while they fit, with the live files, in 2 GiB.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "base/unique_fd.h"

namespace quorvane::audio::timeline_playback {

inline constexpr std::uint64_t kAudioCacheBudgetBytes = 2147483648ULL;  // 2 GiB
inline constexpr std::size_t kKeptUnreferencedWavs = 3;

using LivePaths = std::set<std::filesystem::path>;

struct UnreferencedCacheWav {
  std::uint64_t size = 0;
  std::optional<std::filesystem::file_time_type> modified;
  std::filesystem::path path;
};

// The entries of `folder` (in listing order) whose full path is not in `live`, whose
// extension is exactly "wav" and whose name holds no ".tmp.", with size and last-write time;
// entries that cannot be read are skipped. A folder that cannot be listed gives none.
std::vector<UnreferencedCacheWav> list_unreferenced_cache_wavs(const std::filesystem::path& folder,
                                                               const LivePaths& live);

// Deletes the unreferenced WAVs of `folder` beyond the three newest, and any of those three
// that would take the live files plus the kept ones above 2 GiB. Live files, files in
// progress (".tmp.") and other extensions are never touched, nor a file whose lock (`flock`)
// another editor sharing the cache holds (`hold_audio_cache_file`). Never fails: errors skip.
void prune_audio_cache_dir(const std::filesystem::path& folder, const LivePaths& live);

// A shared lock on the cached file `path`, which the prunes of every process sharing the cache
// respect for as long as the answer lives; empty when the file cannot be opened or is locked
// exclusively at this moment (never waits).
base::UniqueFd hold_audio_cache_file(const std::filesystem::path& path);

}  // namespace quorvane::audio::timeline_playback
