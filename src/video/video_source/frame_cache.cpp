/*
 * Keeps decoded frames per source in a map, with an `lru` list of the same keys running from
 * oldest to newest and `cached_bytes` as the running size. Both insertions go through
 * `insert_and_evict` and differ in how they decide which keys to spare. A prefetch insertion works
 * out its protected keys from the live readers' plans and playheads before it locks the cache,
 * while lookup and batch insertion work on a cache the caller has already locked. Rebalancing
 * divides the global budget by demand and then trims the caches to their shares.
 */
#include "video/video_source/frame_cache.h"

#include <algorithm>
#include <limits>

namespace quorvane::video::video_source {
namespace {

using u128 = unsigned __int128;
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kActiveWindowMs = 3000;

// A plain cast would keep only the low 64 bits, turning an oversized value into a small one;
// clamping keeps it large.
uint64_t saturate(u128 v) { return v > kMaxU64 ? kMaxU64 : static_cast<uint64_t>(v); }

// Paths compared component by component.
bool path_less(const std::string& a, const std::string& b) {
  // A plain string comparison would put "a-b/x" before "a/x" because '-' sorts below '/'; by
  // component, "a" comes before "a-b", so "a/x" is first.
  const std::filesystem::path pa(a), pb(b);
  return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

}  // namespace

SharedFrame frame_cache_get(FrameCache& cache, uint64_t key) {
  auto it = cache.frames.find(key);
  if (it == cache.frames.end()) return nullptr;
  // The old position must go before the key is appended; otherwise the list would hold the key
  // twice, and its stale entry near the front would get a recently used frame evicted.
  if (auto pos = std::find(cache.lru.begin(), cache.lru.end(), key); pos != cache.lru.end()) {
    cache.lru.erase(pos);
  }
  cache.lru.push_back(key);
  return it->second;
}

uint64_t video_cache_budget(VideoSource& source) {
  auto cache = source.frame_cache.lock();
  if (!cache) return kGlobalFrameBudget;
  return (*cache)->budget_bytes;
}

std::vector<StreamRef> live_prefetch_readers(VideoSource& source) {
  auto readers = source.readers.lock();
  if (!readers) return {};
  auto& list = **readers;
  // Entries before the first expired one already sit where they belong, so the compaction starts
  // there.
  auto first_gone = std::find_if(list.begin(), list.end(), [](auto& w) { return w.expired(); });
  if (first_gone != list.end()) {
    list.erase(std::remove_if(first_gone, list.end(), [](auto& w) { return w.expired(); }),
               list.end());
  }
  std::vector<StreamRef> live;
  for (auto& weak : list) {
    // The strong reference keeps the stream alive after the `readers` lock is released. A stopped
    // stream is left out of the result but stays registered until it expires.
    if (StreamRef s = weak.lock(); s && !s->stop.load()) live.push_back(std::move(s));
  }
  return live;
}

std::vector<uint64_t> protected_prefetch_keys(const std::vector<uint64_t>& plan, uint64_t playhead,
                                              uint64_t window, bool loop_playback,
                                              uint8_t scale_percent) {
  std::vector<uint64_t> keys;
  const uint64_t n = plan.size();
  if (n == 0) return keys;
  for (uint64_t j = 0; j <= window; ++j) {
    // The playhead may run past the plan's end when looping. With plan {5, 6, 7}, playhead 2 and
    // window 2, positions 2, 3 and 4 give frames 7, 5 and 6; without looping only 7 is kept. The
    // addition saturates instead of wrapping.
    const uint64_t q = playhead > kMaxU64 - j ? kMaxU64 : playhead + j;
    if (!loop_playback && q >= n) break;
    const uint64_t key = frame_key(scale_percent, plan[q % n]);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    // Leaves before `++j` could wrap to 0 and make the loop endless.
    if (j == kMaxU64) break;
  }
  return keys;
}

uint64_t prefetch_window_for(uint64_t budget, uint64_t readers, uint64_t frame_bytes) {
  // Zero readers or zero bytes count as 1. A 256 MiB budget with 8,294,400-byte frames holds 32
  // frames for one reader, so the window is 30, capped to 24; two readers get 16 frames each and a
  // window of 14.
  uint64_t q = budget / std::max<uint64_t>(readers, 1) / std::max<uint64_t>(frame_bytes, 1);
  q = std::max<uint64_t>(q, 1);
  const uint64_t window = q < 2 ? 0 : q - 2;
  return std::min<uint64_t>(std::max<uint64_t>(window, 1), 24);
}

uint64_t prefetch_window(VideoSource& source, uint64_t frame_bytes) {
  const uint64_t budget = video_cache_budget(source);
  const uint64_t readers = live_prefetch_readers(source).size();
  return prefetch_window_for(budget, readers, frame_bytes);
}

void insert_stream_frame(VideoSource& source, uint64_t key, SharedFrame frame) {
  // This has to precede the frame-cache lock below, because `video_cache_budget` takes that same
  // lock.
  const uint64_t window = prefetch_window(source, frame ? frame->size() : 1);
  std::vector<uint64_t> protected_keys;
  for (const StreamRef& reader : live_prefetch_readers(source)) {
    if (!reader->plan) continue;
    for (uint64_t k : protected_prefetch_keys(*reader->plan, reader->playhead.load(), window,
                                              reader->loop_playback, reader->scale_percent)) {
      if (std::find(protected_keys.begin(), protected_keys.end(), k) == protected_keys.end()) {
        protected_keys.push_back(k);
      }
    }
  }
  auto cache = source.frame_cache.lock();
  if (!cache) return;
  insert_and_evict(**cache, key, std::move(frame), [&](uint64_t k) {
    return std::find(protected_keys.begin(), protected_keys.end(), k) != protected_keys.end();
  });
}

SharedFrame insert_decoded_batch(FrameCache& cache, uint8_t scale_percent, uint64_t first_frame,
                                 uint64_t requested, std::vector<std::vector<uint8_t>> frames,
                                 uint64_t origin, uint64_t frame_count) {
  const uint64_t e = frame_count;
  // Clamping the origin below the frame count keeps `e - o` positive, so the cyclic distance never
  // goes below zero.
  const uint64_t o = e > 0 ? std::min(origin, e - 1) : origin;
  auto is_protected = [&](uint64_t key) {
    // Frames at other scales are unprotected, so they are evicted before a protected frame is
    // touched.
    if (frame_key_scale(key) != scale_percent) return false;
    const uint64_t x = frame_key_frame(key);
    if (e > 0) {
      // With 100 frames and origin 90, frame 5 is at distance 15 and protected, while frame 89 is
      // at distance 99 and is not.
      const u128 distance = (u128{x % e} + e - o) % e;
      return distance <= 36;
    }
    return x >= o && x - o <= 36;
  };
  SharedFrame result;
  for (size_t i = 0; i < frames.size(); ++i) {
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(frames[i]));
    const uint64_t source_frame = first_frame + i;
    // The extra reference keeps the requested frame usable even if a later insertion of this batch
    // evicts it. The result stays null when `requested` lies outside the batch.
    if (source_frame == requested) result = shared;
    insert_and_evict(cache, frame_key(scale_percent, source_frame), std::move(shared),
                     is_protected);
  }
  return result;
}

std::vector<uint64_t> divide_frame_budget(const std::vector<uint64_t>& demands) {
  std::vector<uint64_t> budgets(demands.size(), 0);
  if (demands.empty()) return budgets;
  u128 sum = 0;
  for (uint64_t d : demands) sum += d;
  const u128 total = kGlobalFrameBudget;
  for (size_t i = 0; i < demands.size(); ++i) {
    const u128 d = demands[i];
    if (sum <= total) {
      // Spare budget is shared in proportion to demand: two demands of 64 MiB leave 128 MiB over,
      // and each ends at 128 MiB.
      budgets[i] = saturate(d + d * (total - sum) / sum);
    } else {
      // Overcommitted demands shrink in proportion: 384 and 128 MiB become 192 and 64 MiB. The
      // floor of 1 can push the total over the budget, which the next loop corrects.
      budgets[i] = std::max<uint64_t>(1, saturate(d * total / sum));
    }
  }
  u128 have = 0;
  for (uint64_t b : budgets) have += b;
  // The excess comes only from budgets raised to 1, so it is at most one per source.
  while (have > total) {
    size_t pick = budgets.size();
    for (size_t i = 0; i < budgets.size(); ++i) {
      // Takes from the largest budget, the last one among equals, and never lowers a budget below
      // 1.
      if (budgets[i] > 1 && (pick == budgets.size() || budgets[i] >= budgets[pick])) pick = i;
    }
    if (pick == budgets.size()) break;
    budgets[pick] -= 1;
    have -= 1;
  }
  // Adding 1 to each budget in turn from the first, wrapping around.
  if (have < total) {
    // Rounding down leaves a few bytes unassigned. Five missing bytes over three budgets are one
    // round with a rest of 2, so they gain 2, 2 and 1.
    const u128 missing = total - have;
    const uint64_t rounds = static_cast<uint64_t>(missing / budgets.size());
    const uint64_t rest = static_cast<uint64_t>(missing % budgets.size());
    for (size_t i = 0; i < budgets.size(); ++i) {
      budgets[i] = saturate(u128{budgets[i]} + rounds + (i < rest ? 1 : 0));
    }
  }
  return budgets;
}

void rebalance_frame_cache_budgets(std::vector<SourceRef> sources, uint64_t now_ms) {
  std::erase(sources, nullptr);
  // The leftover bytes depend on position, so sorting by path keeps the division independent of
  // the order in which sources with different paths arrive.
  std::stable_sort(sources.begin(), sources.end(), [](const SourceRef& a, const SourceRef& b) {
    return path_less(a->path, b->path);
  });
  std::vector<uint64_t> demands;
  demands.reserve(sources.size());
  for (const SourceRef& s : sources) {
    const auto [w, h] =
        bucket_size(s->info.display_width, s->info.display_height, s->last_scale_percent.load());
    const uint64_t last = s->last_access_unix_ms.load();
    // A last access of 0 counts as inactive. The `now_ms < last` test keeps the unsigned
    // subtraction from wrapping when the clock reads earlier than the stored time.
    const bool active = last != 0 && (now_ms < last || now_ms - last <= kActiveWindowMs);
    const u128 demand = u128{frame_bytes_of(w, h)} * (active ? 40 : 12);
    // At least 1 per source keeps the sum that `divide_frame_budget` divides by above zero.
    demands.push_back(std::max<uint64_t>(saturate(demand), 1));
  }
  const std::vector<uint64_t> budgets = divide_frame_budget(demands);
  for (size_t i = 0; i < sources.size(); ++i) {
    auto cache = sources[i]->frame_cache.lock();
    if (!cache) continue;
    FrameCache& c = **cache;
    c.budget_bytes = budgets[i];
    // Unlike insertion, this trim asks no protection test: the oldest keys go first even if a
    // reader is about to need them.
    while (c.cached_bytes > c.budget_bytes && c.lru.size() > 1) {
      const uint64_t key = c.lru.front();
      c.lru.pop_front();
      if (auto it = c.frames.find(key); it != c.frames.end()) {
        const uint64_t n = it->second ? it->second->size() : 0;
        c.cached_bytes = c.cached_bytes > n ? c.cached_bytes - n : 0;
        c.frames.erase(it);
      }
    }
  }
}

}  // namespace quorvane::video::video_source
