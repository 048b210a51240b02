/*
 * Answers a request for one frame of a loaded video at one size bucket, from memory where possible
 * and otherwise by decoding a batch of neighbouring frames. fetch_video_frame puts a per-render
 * cache in front of fetch_video_frame_uncached, which moves the consumer's stream to the requested
 * frame, looks in the source's frame cache and, on a miss, passes the decode gate. The gate lets
 * one thread decode a batch while others wanting it wait and then look in the cache again.
 * Realtime renders leave before the gate with a held frame or an error. The store, cache and gate
 * locks are released before decoding starts.
 */
#include "video/video_source/fetch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/unicode_text.h"
#include "logging/log.h"
#include "logging/perf.h"
#include "video/video_source/frame_cache.h"
#include "video/video_source/prefetch.h"
#include "video/video_source/video_render_scope.h"
#include "video/decode.h"

namespace quorvane::video::video_source {
namespace {

using Clock = std::chrono::steady_clock;
// How long a waiter sleeps without any signal before it takes a batch over from its owner, so a
// stuck decode does not block the others for good.
constexpr auto kGateTakeover = std::chrono::milliseconds(10000);
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kRebalanceEveryMs = 1000;
// How far (in source frames) a cached frame may lie from the one asked for and still stand in
// for it on an adaptive stream: as far as a prefetch reader runs ahead of its playhead.
constexpr uint64_t kNearestFrameReach = 24;

logging::PerfDuration since(Clock::time_point start) {
  return logging::PerfDuration::from(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start));
}

// Subtracts the smaller from the larger, because an unsigned 3 - 5 would wrap to a huge number.
uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// What step 5 keeps of an adaptive stream for the nearest-frame search.
struct AdaptiveView {
  FramePlan plan;
  // A snapshot taken by sync_stream; later moves of the stream do not shift the search.
  uint64_t playhead = 0;
  bool loop = false;
};

// Moves the stream's playhead to the fetched frame; the adaptive view when it adapts.
std::optional<AdaptiveView> sync_stream(VideoPrefetchStream& s, uint64_t n) {
  uint64_t previous_request = 0;
  // The exchange yields the request before this one, which tells a repeated request from a new one
  // below.
  if (s.adaptive) previous_request = s.requested_frame.exchange(n);
  const std::vector<uint64_t>& plan = *s.plan;
  const uint64_t len = plan.size();
  const uint64_t h = s.playhead.load();
  bool matched = false;
  if (len > 0) {
    // In a looping stream the playhead keeps counting up and is reduced only for indexing: with 10
    // entries, playhead 23 stands at index 3.
    const uint64_t at = h % len;
    if (plan[at] == n) {
      matched = true;
    } else {
      // The whole rest of the plan is searched, adaptive or not: a consumer that asks for a
      // frame far from the playhead has seeked, and the reader must follow it there instead of
      // decoding on from the old place.
      const uint64_t limit = s.loop_playback ? len : len - at - 1;
      for (uint64_t k = 1; k <= limit; ++k) {
        // Saturates instead of wrapping past the largest number. In a loop of 10 entries with
        // playhead 23, a frame found at index 1 is reached at k = 8 and stores 31, so the playhead
        // moves forward.
        const uint64_t pos = h > kMaxU64 - k ? kMaxU64 : h + k;
        const uint64_t index = s.loop_playback ? pos % len : pos;
        // A playhead already past the end of a non-looping plan leaves on the first step.
        if (index >= len) break;
        if (plan[index] == n) {
          s.playhead.store(pos);
          matched = true;
          break;
        }
      }
    }
  }
  // A frame that is not in the plan moves an adaptive stream on by one entry, but asking for the
  // same frame again does not, so repeated draws of one picture do not run the playhead ahead.
  if (!matched && s.adaptive && previous_request != n) s.playhead.fetch_add(1);
  if (!s.adaptive) return std::nullopt;
  return AdaptiveView{s.plan, s.playhead.load(), s.loop_playback};
}

// The nearest cached frame of the bucket for an adaptive stream, at most kNearestFrameReach
// frames from `n` (the cache is locked).
std::optional<uint64_t> nearest_cached(const FrameCache& cache, const AdaptiveView& view,
                                       uint8_t bucket, uint64_t n, uint64_t total) {
  if (total == 0) return std::nullopt;
  const std::vector<uint64_t>& plan = *view.plan;
  const uint64_t len = plan.size();
  std::optional<uint64_t> best;
  uint64_t best_distance = kMaxU64;
  if (len > 0 && (view.loop || view.playhead < len)) {
    // At most 25 entries, the playhead's own included; without looping the window also ends with
    // the plan, so 100 entries and playhead 90 give 10.
    const uint64_t window = view.loop ? std::min<uint64_t>(25, len)
                                      : std::min<uint64_t>(25, len - view.playhead);
    for (uint64_t k = 0; k < window; ++k) {
      const uint64_t c = plan[(view.playhead + k) % len];
      if (!cache.frames.contains(frame_key(bucket, c))) continue;
      uint64_t d = distance(c, n);
      // Measures across the loop's seam: of 100 frames, 98 and 1 are 97 apart directly but 3 apart
      // around the end.
      if (view.loop && total >= d) d = std::min(d, total - d);
      // The strict comparison keeps the entry that comes first in the plan when two are equally
      // near.
      if (d <= kNearestFrameReach && d < best_distance) {
        best = c;
        best_distance = d;
      }
    }
  }
  // A frame from the coming part of the plan wins even if the cache holds a nearer one elsewhere;
  // the full scan runs only when the window gave nothing.
  if (best) return best;
  for (const auto& [key, frame] : cache.frames) {
    if (frame_key_scale(key) != bucket) continue;
    const uint64_t c = frame_key_frame(key);
    const uint64_t d = distance(c, n);
    const uint64_t wrapped = d > total ? 0 : total - d;
    const uint64_t dist = std::min(d, wrapped);
    if (dist <= kNearestFrameReach && dist < best_distance) {
      best = c;
      best_distance = dist;
    }
  }
  return best;
}

void maybe_rebalance(VideoSourceStore& store, uint64_t now) {
  {
    // The time is tested and overwritten under one lock, so of several threads arriving together
    // only one goes on to rebalance.
    auto last = store.last_budget_rebalance_ms.lock();
    if (!last) return;
    // A wall clock that was set back counts as 0 elapsed instead of wrapping to a huge number.
    const uint64_t elapsed = now > **last ? now - **last : 0;
    if (elapsed < kRebalanceEveryMs) return;
    **last = now;
  }
  // Copied out so that the store's lock is released before the budgets are worked on.
  std::vector<SourceRef> copy;
  {
    auto sources = store.sources.lock();
    if (!sources) return;
    for (auto& [id, s] : **sources) copy.push_back(s);
  }
  rebalance_frame_cache_budgets(std::move(copy), now);
}

void put_held(const StreamRef& stream, const SharedFrame& frame, uint64_t n, uint32_t w,
              uint32_t h) {
  if (!stream) return;
  // If the lock cannot be had, the earlier held frame simply stays.
  if (auto held = stream->held_frame.lock()) **held = HeldFrame{frame, n, w, h};
}

// Removes the owner's gate key (when it still holds it) and wakes the waiters.
class GateOwner {
public:
  GateOwner(VideoSource& source, uint64_t key, uint64_t ticket)
      : source_(source), key_(key), ticket_(ticket) {}
  // Runs on every way out of the fetch, errors included, so waiters are not left sleeping until
  // the takeover time.
  ~GateOwner() {
    auto gate = source_.decode_gate.lock();
    if (!gate) return;
    auto it = (*gate)->find(key_);
    // After a takeover the key carries the newer owner's ticket, and the slower first owner must
    // leave that entry alone.
    if (it == (*gate)->end() || it->second != ticket_) return;
    (*gate)->erase(it);
    // The counter changes before the sleep mutex is taken and released. A waiter that has just
    // tested the old value holds that mutex until it sleeps, so the notify that follows cannot
    // slip in between its test and its sleep.
    source_.decode_gate_signal.fetch_add(1);
    { std::lock_guard wake(source_.gate_sleep_mutex); }
    source_.gate_wake.notify_all();
  }
  GateOwner(const GateOwner&) = delete;
  GateOwner& operator=(const GateOwner&) = delete;

private:
  VideoSource& source_;
  uint64_t key_;
  uint64_t ticket_;
};

enum class GateOutcome { owner, look_again };

// Step 14: becomes the batch's owner (with its ticket), or says to look in the cache again.
std::expected<std::pair<GateOutcome, uint64_t>, std::string> enter_decode_gate(VideoSource& source,
                                                                             uint64_t key) {
  // Writes a fresh ticket over whatever the key held, which is how a takeover disowns the previous
  // owner.
  auto take = [&](auto& g) {
    const uint64_t ticket = source.next_decode_ticket.fetch_add(1);
    (*g)[key] = ticket;
    return std::pair{GateOutcome::owner, ticket};
  };
  uint32_t seen = 0;
  {
    auto gate = source.decode_gate.lock();
    if (!gate) return std::unexpected(std::string(kDecodeGatePoisoned));
    if (!(*gate)->contains(key)) return take(*gate);
    // Read while the gate is locked: an owner that finishes between here and the wait changes the
    // counter, and the wait returns at once.
    seen = source.decode_gate_signal.load();
  }
  while (true) {
    bool woke = false;
    {
      std::unique_lock sleep(source.gate_sleep_mutex);
      // False only when the full time passed with the counter unchanged. The counter is shared by
      // all batches of the source, so waking may concern another key.
      woke = source.gate_wake.wait_for(sleep, kGateTakeover, [&] {
        return source.decode_gate_signal.load() != seen;
      });
    }
    auto again = source.decode_gate.lock();
    if (!again) return std::unexpected(std::string(kDecodeGatePoisoned));
    // The key is gone, so the batch's owner has finished and its frames may be in the cache; the
    // ticket 0 is a filler the caller does not read.
    if (!(*again)->contains(key)) return std::pair{GateOutcome::look_again, uint64_t{0}};
    if (!woke) return take(*again);
    // Woken for another batch: the new count is remembered and the takeover time starts over.
    seen = source.decode_gate_signal.load();
  }
}

}  // namespace

// How many frames one decode covers: what fits the budget, between 1 and 12. Frames of 8294400
// bytes give 7 in a budget of 64000000 and the cap of 12 in 200000000. A frame above the budget is
// decoded alone, and the inner maximum avoids a division by zero.
uint64_t video_batch_size(uint64_t frame_bytes, uint64_t budget_bytes) {
  if (frame_bytes > budget_bytes) return 1;
  return std::max<uint64_t>(std::min<uint64_t>(12, budget_bytes / std::max<uint64_t>(frame_bytes, 1)), 1);
}

namespace {
// The fetch proper, without the per-render cache.
std::expected<FetchedVideoFrame, std::string> fetch_video_frame_uncached(VideoSourceStore& store,
                                                                         std::string_view id,
                                                                         uint64_t n, float scale);
}  // namespace

// While a stack render is in progress, a frame it already fetched comes from its per-render
// cache instead of the ordinary path.
std::expected<FetchedVideoFrame, std::string> fetch_video_frame(VideoSourceStore& store,
                                                                std::string_view id,
                                                                uint64_t n, float scale) {
  if (!video_render_in_progress()) return fetch_video_frame_uncached(store, id, n, scale);
  const uint8_t bucket = size_bucket_for_scale(scale);
  if (auto kept = per_render_video_frame(id, n, bucket)) return *kept;
  auto fetched = fetch_video_frame_uncached(store, id, n, scale);
  // Kept under the number asked for, even when a substitute came back, so one render shows the
  // same picture each time. Errors are not kept and the next call tries again.
  if (fetched) keep_per_render_video_frame(id, n, bucket, *fetched);
  return fetched;
}

namespace {
constexpr int kFetchUpToEndRetries = 4;

// The source's current frame count, or none when the id is not loaded.
std::optional<uint64_t> fetch_source_frame_count(VideoSourceStore& store, std::string_view id) {
  auto sources = store.sources.lock();
  if (!sources) return std::nullopt;
  auto it = (*sources)->find(std::string(id));
  if (it == (*sources)->end()) return std::nullopt;
  return it->second->frame_count.load();
}
}  // namespace

// A decode that comes up short lowers the source's frame count, and this steps back to the new
// last frame. With count 100, batches of 12 and frame 99, an empty batch at 96 sets the count to
// 96, and the retry asks for 95.
std::expected<FetchedVideoFrame, std::string> fetch_video_frame_up_to_end(VideoSourceStore& store,
                                                                          std::string_view id,
                                                                          uint64_t frame,
                                                                          float scale) {
  // Clamped as the fetch clamps, so that only a fall of the count below it asks again.
  if (const auto count = fetch_source_frame_count(store, id); count && *count > 0) {
    frame = std::min(frame, *count - 1);
  }
  auto fetched = fetch_video_frame(store, id, frame, scale);
  // A few tries only: a file whose last batches decode to nothing at all keeps its error
  // instead of starting a decoder for every batch down to its start.
  for (int retry = 0; !fetched && retry < kFetchUpToEndRetries; ++retry) {
    const auto count = fetch_source_frame_count(store, id);
    // When the count has not fallen to the frame or below, the failure has another cause and the
    // error stands.
    if (!count || *count == 0 || frame < *count) break;
    frame = *count - 1;
    fetched = fetch_video_frame(store, id, frame, scale);
  }
  return fetched;
}

namespace {
std::expected<FetchedVideoFrame, std::string> fetch_video_frame_uncached(VideoSourceStore& store,
                                                                         std::string_view id,
                                                                         uint64_t n, float scale) {
  SourceRef source;
  {
    auto sources = store.sources.lock();
    if (!sources) return std::unexpected(std::string(kVideoStorePoisoned));
    auto it = (*sources)->find(std::string(id));
    if (it == (*sources)->end()) return std::unexpected(std::string(kVideoSourceNotLoaded) + std::string(id));
    source = it->second;
  }
  {
    const uint64_t count = source->frame_count.load();
    // Requests past the end give the last frame; a count of 0 still tries frame 0.
    n = count >= 1 ? std::min(n, count - 1) : 0;
  }
  const uint8_t bucket = size_bucket_for_scale(scale);
  const auto [w, h] = bucket_size(source->info.display_width, source->info.display_height, bucket);
  const uint64_t bytes = frame_bytes_of(w, h);
  const Clock::time_point start = Clock::now();

  std::optional<AdaptiveView> adaptive;
  // Only a running stream of the same size bucket is moved; otherwise adaptive stays none and just
  // an exact cache hit will do.
  if (StreamRef s = find_consumer_stream(store, id);
      s && !s->stop.load() && s->scale_percent == bucket) {
    adaptive = sync_stream(*s, n);
  }

  const uint64_t now = unix_time_ms();
  source->last_requested_frame.store(n);
  source->last_access_unix_ms.store(now);
  source->last_scale_percent.store(bucket);
  maybe_rebalance(store, now);

  const uint64_t key = frame_key(bucket, n);
  std::optional<GateOwner> owner;
  uint64_t budget = 0;
  uint64_t batch = 1;
  uint64_t b0 = 0;
  while (true) {
    {
      auto cache = source->frame_cache.lock();
      if (!cache) return std::unexpected(std::string(kFrameCachePoisoned));
      if (SharedFrame hit = frame_cache_get(**cache, key)) {
        logging::record_video_frame_lookup(true, since(start), n);
        put_held(find_consumer_stream(store, id), hit, n, w, h);
        return FetchedVideoFrame{hit, n, w, h};
      }
      if (adaptive) {
        if (auto c = nearest_cached(**cache, *adaptive, bucket, n, source->frame_count.load())) {
          if (SharedFrame near = frame_cache_get(**cache, frame_key(bucket, *c))) {
            logging::record_video_frame_lookup(true, since(start), n);
            if (*c != n) note_substitute_media_frame();
            return FetchedVideoFrame{near, *c, w, h};
          }
        }
      }
      budget = (*cache)->budget_bytes;
    }

    // A realtime render never waits for a decoder here. The held frame may have another number or
    // size, and it is returned with its own values.
    if (realtime_media_render()) {
      std::optional<HeldFrame> held;
      if (StreamRef s = find_consumer_stream(store, id)) {
        if (auto slot = s->held_frame.lock(); slot && (*slot)->frame) held = **slot;
      }
      if (StreamRef s = find_consumer_stream(store, id); s && s->scale_percent == bucket) {
        restart_exited_video_prefetch(store, id, n, bucket, scale);
      }
      if (logging::perf_tracing_enabled()) {
        if (held) {
          QV_DEBUG(logging::kPerfTarget, "video deadline missed; retaining the last decoded frame",
                   {"requested", n}, {"held", held->source_frame});
        } else {
          QV_DEBUG(logging::kPerfTarget, "video deadline missed; retaining the last decoded frame",
                   {"requested", n}, {"held", "none"});
        }
        logging::update_render_perf(
            [](logging::RenderPerfAccumulator& a) { a.frames.video_deadline_holds += 1; });
      }
      if (!held) return std::unexpected(std::string(kRealtimeNotReady));
      if (held->source_frame != n || held->width != w || held->height != h) {
        note_substitute_media_frame();
      }
      return FetchedVideoFrame{held->frame, held->source_frame, held->width, held->height};
    }

    batch = video_batch_size(bytes, budget);
    // Batches start at multiples of their size, so requests for neighbouring frames meet at one
    // gate key: frame 30 with batches of 12 starts at 24.
    b0 = n - n % batch;
    const uint64_t gate_key = frame_key(bucket, b0);
    auto entered = enter_decode_gate(*source, gate_key);
    if (!entered) return std::unexpected(std::move(entered.error()));
    if (entered->first == GateOutcome::look_again) continue;
    // Lives until the function returns, so the gate opens only after the decoded frames are in the
    // cache.
    owner.emplace(*source, gate_key, entered->second);
    break;
  }

  if (!base::is_valid_utf8(source->path)) return std::unexpected(std::string("non-UTF8 video path"));
  const uint64_t total = source->frame_count.load();
  const uint64_t left = total > b0 ? total - b0 : 0;
  // The last batch is cut at the end of the source: 30 frames with a start at 24 leave 6. At least
  // one frame is asked for even when none should be left.
  const uint64_t count = std::max<uint64_t>(1, std::min(left, batch));
  video::VideoDecodeRequest request;
  request.ffmpeg_path = source->ffmpeg_path;
  request.video_path = source->path;
  request.start_frame = b0;
  request.frame_rate = source->frame_rate;
  request.keyframe_interval = source->pre_seek_pad_secs;
  request.frame_count = static_cast<uint32_t>(count);
  request.width = w;
  request.height = h;
  request.mode = source->hardware_decode ? video::VideoDecodeMode::SidecarD3d11va
                                         : video::VideoDecodeMode::SidecarSoftware;
  request.video_start_secs = source->info.video_start_secs;
  request.decoder = source->info.alpha_decoder;
  auto decoded = video::decode_video_frames_with_fallback(request);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  logging::record_video_frame_lookup(false, since(start), n);
  if (decoded->size() < count) {
    const uint64_t real_end = b0 + decoded->size();
    uint64_t current = source->frame_count.load();
    // Only ever lowers the count. A failed exchange reloads current, so a smaller end stored by
    // another thread is kept; 3 frames decoded from 24 on give 27.
    while (real_end < current && !source->frame_count.compare_exchange_weak(current, real_end)) {
    }
  }
  restart_exited_video_prefetch(store, id, n, bucket, scale);
  // Checked after the count was lowered, so fetch_video_frame_up_to_end can see the new end behind
  // this error.
  if (decoded->empty()) return std::unexpected("decoded no frames at " + std::to_string(b0));
  SharedFrame frame;
  {
    auto cache = source->frame_cache.lock();
    if (!cache) return std::unexpected(std::string(kFrameCachePoisoned));
    frame = insert_decoded_batch(**cache, bucket, b0, n, std::move(*decoded), n,
                                 source->frame_count.load());
  }
  if (!frame) return std::unexpected("frame " + std::to_string(n) + " unavailable");
  return FetchedVideoFrame{frame, n, w, h};
}

}  // namespace

}  // namespace quorvane::video::video_source
