#pragma once
// The frame caches of the video sources: lookup, the two insertions (one frame from a
// prefetch reader, a batch from a synchronous decode) with their eviction of the least
// recently used frames nobody is about to need, who is about to need what (live readers,
// protected keys, the prefetch window) and the division of the one 256 MiB budget among
// the sources by their demand.
//
// Eviction scans `lru` from the front and never empties a cache: it stops at one key, so a
// single frame larger than the whole budget stays cached.
#include <cstdint>
#include <optional>
#include <vector>

#include "video/video_source/video_source_store.h"

namespace quorvane::video::video_source {

// On a hit the key moves to the back of `lru`. The caller holds the frame-cache lock.
SharedFrame frame_cache_get(FrameCache& cache, uint64_t key);

// `budget_bytes`; 256 MiB when the frame-cache lock is poisoned.
uint64_t video_cache_budget(VideoSource& source);
// The registered streams that still exist and are not stopped, in registration order;
// compacts the registry. Empty when the `readers` lock is poisoned.
std::vector<StreamRef> live_prefetch_readers(VideoSource& source);
// The keys of plan positions playhead … playhead + window (wrapping when looping), each once.
std::vector<uint64_t> protected_prefetch_keys(const std::vector<uint64_t>& plan, uint64_t playhead,
                                              uint64_t window, bool loop_playback,
                                              uint8_t scale_percent);
// How far a reader may run ahead of its playhead: budget / live readers / frame bytes − 2,
// clamped to 1 … 24.
uint64_t prefetch_window(VideoSource& source, uint64_t frame_bytes);
// The window rule for a budget and a reader count.
uint64_t prefetch_window_for(uint64_t budget, uint64_t readers, uint64_t frame_bytes);

// Inserts one frame of a prefetch reader: the protected keys come from every live reader
// of the source; a poisoned frame-cache lock drops the frame.
void insert_stream_frame(VideoSource& source, uint64_t key, SharedFrame frame);
// The insertion and eviction of one frame into a locked cache with a protection test.
template <class Protected>
void insert_and_evict(FrameCache& cache, uint64_t key, SharedFrame frame, Protected&& is_protected);

// Inserts a synchronous batch (frames f0, f0 + 1, …) into the locked cache, protecting the
// frames from the origin to 36 after it (cyclically over `frame_count` when known) at the
// batch's bucket; the frame of `requested`, when it was among them.
SharedFrame insert_decoded_batch(FrameCache& cache, uint8_t scale_percent, uint64_t first_frame,
                                 uint64_t requested, std::vector<std::vector<uint8_t>> frames,
                                 uint64_t protection_origin, uint64_t frame_count);

// Divides the global budget among `sources` by demand (40 frames' worth when used within the
// last 3 s, else 12) so that the budgets add up to exactly 256 MiB, and evicts from the
// front of each cache down to its new budget.
void rebalance_frame_cache_budgets(std::vector<SourceRef> sources, uint64_t now_ms);
// The budgets for the demands, in the order given (already sorted by path).
std::vector<uint64_t> divide_frame_budget(const std::vector<uint64_t>& demands);

// Implementation of the template above.
template <class Protected>
void insert_and_evict(FrameCache& cache, uint64_t key, SharedFrame frame, Protected&& is_protected) {
  auto subtract = [&cache](uint64_t n) {
    cache.cached_bytes = cache.cached_bytes > n ? cache.cached_bytes - n : 0;
  };
  if (auto it = cache.frames.find(key); it != cache.frames.end()) {
    subtract(it->second ? it->second->size() : 0);
    cache.frames.erase(it);
    std::erase(cache.lru, key);
  }
  const uint64_t bytes = frame ? frame->size() : 0;
  cache.frames.emplace(key, std::move(frame));
  cache.lru.push_back(key);
  cache.cached_bytes += bytes;
  while (cache.cached_bytes > cache.budget_bytes && cache.lru.size() >= 2) {
    auto victim = cache.lru.begin();
    for (auto it = cache.lru.begin(); it != cache.lru.end(); ++it) {
      if (!is_protected(*it)) {
        victim = it;
        break;
      }
    }
    const uint64_t k = *victim;
    cache.lru.erase(victim);
    if (auto it = cache.frames.find(k); it != cache.frames.end()) {
      subtract(it->second ? it->second->size() : 0);
      cache.frames.erase(it);
    }
  }
}

}  // namespace quorvane::video::video_source
