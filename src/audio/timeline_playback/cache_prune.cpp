/*
 * Keeps a folder of cached WAV files small while other processes may be using it. Pruning lists
 * the files outside the live set, sorts them newest first and walks that order once, keeping or
 * deleting as it goes. Advisory locks connect the two sides: `hold_audio_cache_file` takes a
 * shared one, and deletion first tries for an exclusive one on the same file.
 */
#include "audio/timeline_playback/cache_prune.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "base/unique_fd.h"

namespace quorvane::audio::timeline_playback {
namespace {

// Deletes `path` unless another editor sharing the cache holds its lock (`flock`) because it
// still uses the file.
void remove_unless_held(const std::filesystem::path& path) {
  // The exclusive attempt fails while anyone holds a shared lock. Once obtained, it lasts past the
  // removal, so no new hold on this file succeeds in between. A file that cannot be opened is
  // still removed.
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

std::vector<UnreferencedCacheWav> list_unreferenced_cache_wavs(const std::filesystem::path& folder,
                                                               const LivePaths& live) {
  std::vector<UnreferencedCacheWav> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return found;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    const auto& path = entry.path();
    // Paths compare by their text, so live entries must spell the folder the same way as `folder`
    // does.
    if (live.contains(path)) continue;
    if (path.extension().native() != ".wav") continue;
    if (path.filename().native().find(".tmp.") != std::string::npos) continue;
    std::error_code size_error;
    const auto size = entry.file_size(size_error);
    if (size_error) continue;
    UnreferencedCacheWav wav{.size = size, .modified = std::nullopt, .path = path};
    std::error_code time_error;
    const auto modified = entry.last_write_time(time_error);
    if (!time_error) wav.modified = modified;
    found.push_back(std::move(wav));
  }
  return found;
}

void prune_audio_cache_dir(const std::filesystem::path& folder, const LivePaths& live) {
  auto candidates = list_unreferenced_cache_wavs(folder, live);
  // Newest first; entries without a time last.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const UnreferencedCacheWav& a, const UnreferencedCacheWav& b) {
                     if (!a.modified || !b.modified) return a.modified.has_value() && !b.modified;
                     return *a.modified > *b.modified;
                   });
  // Stops at the largest value, since a wrapped sum would look small and pass the budget test.
  const auto add = [](std::uint64_t total, std::uint64_t size) {
    return size > std::numeric_limits<std::uint64_t>::max() - total
               ? std::numeric_limits<std::uint64_t>::max()
               : total + size;
  };
  std::uint64_t total = 0;
  for (const auto& path : live) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) total = add(total, size);
  }
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const auto& candidate = candidates[position];
    const auto with = add(total, candidate.size);
    // A deleted file still uses up its position but adds nothing to the total. With 1 GiB live and
    // candidates of 1.5, 0.5, 0.25 and 0.1 GiB, the first goes (2.5), the next two stay (1.5,
    // 1.75) and the fourth goes by position.
    if (position < kKeptUnreferencedWavs && with <= kAudioCacheBudgetBytes) {
      total = with;
      continue;
    }
    remove_unless_held(candidate.path);
  }
}

base::UniqueFd hold_audio_cache_file(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // Never waits: a file still locked by its writer or by a prune at this moment stays unheld.
  if (fd && ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return {};
  return fd;
}

}  // namespace quorvane::audio::timeline_playback
