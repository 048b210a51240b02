/*
 * Schedules, shares, promotes and stops the streams that decode a consumer's frame plan ahead of
 * its playhead. Scheduling either puts a matching stream under the consumer's key or creates one,
 * adds it to the source's readers and spawns its thread. Streams live in an active and a pending
 * map, and the ticket's activation moves a pending one across. Code that needs both maps locks the
 * active one first, an order that must be kept to avoid deadlock. A stream displaced from its key
 * is stopped only when neither map still holds it.
 */
#include "video/video_source/prefetch.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "logging/log.h"
#include "logging/perf.h"
#include "video/video_consumer.h"
#include "video/video_source/frame_cache.h"
#include "video/video_source/stream_reader.h"

namespace quorvane::video::video_source {
namespace {

using Map = std::unordered_map<std::string, StreamRef>;

// Compares by identity, because scheduling can place one stream under the keys of several
// consumers.
bool held_anywhere(const Map& a, const Map& b, const StreamRef& stream) {
  auto holds = [&](const Map& m) {
    return std::any_of(m.begin(), m.end(), [&](auto& kv) { return kv.second == stream; });
  };
  return holds(a) || holds(b);
}

// Puts `stream` under `key` in `target`; a different stream it replaces is stopped when no
// key of either map holds it any more.
void put_under_key(Map& target, const Map& active, const Map& pending, const std::string& key,
                   StreamRef stream) {
  StreamRef replaced;
  if (auto it = target.find(key); it != target.end()) replaced = std::exchange(it->second, stream);
  else target.emplace(key, std::move(stream));
  // This check has to follow the write above: before it, the replaced stream would still be found
  // under its own key and would never be stopped.
  if (replaced && replaced != target[key] && !held_anywhere(active, pending, replaced)) {
    replaced->stop.store(true);
  }
}

bool same_plan(const FramePlan& a, const std::vector<uint64_t>& b, const FramePlan& b_shared) {
  return a == b_shared || (a && *a == b);
}

// Takes a stream back out of the key it was just put under (a reader that could not start).
void withdraw(VideoSourceStore& store, const std::string& key, const StreamRef& stream) {
  auto active = store.prefetch_map->lock();
  auto pending = store.pending_prefetch_map->lock();
  // Set before the poison check, so the stream is told to stop even when the maps cannot be
  // cleaned up.
  stream->stop.store(true);
  if (!active || !pending) return;
  for (Map* m : {&**active, &**pending}) {
    // The identity test spares a different stream that took over the key after the scheduling call
    // released the map locks.
    if (auto it = m->find(key); it != m->end() && it->second == stream) m->erase(it);
  }
}

}  // namespace

std::vector<uint64_t> normalize_prefetch_plan(const std::vector<uint64_t>& frames,
                                              uint64_t frame_count) {
  std::vector<uint64_t> plan;
  plan.reserve(frames.size());
  for (uint64_t f : frames) {
    // Frames past the end become the last frame, and only neighbouring repeats merge: with 10
    // frames, 3, 3, 4, 9, 12 becomes 3, 4, 9, while 3, 4, 3 stays as it is. An unknown count of 0
    // turns a non-empty list into the single frame 0.
    const uint64_t clamped = frame_count == 0 ? 0 : std::min(f, frame_count - 1);
    if (plan.empty() || plan.back() != clamped) plan.push_back(clamped);
  }
  return plan;
}

std::expected<std::optional<VideoPrefetchTicket>, std::string> schedule_video_prefetch(
    VideoSourceStore& store, std::string_view video_id, std::string_view consumer_id,
    std::vector<uint64_t> source_frames, bool loop_playback, float scale, bool adaptive,
    bool pending) {
  SourceRef source;
  {
    auto sources = store.sources.lock();
    if (!sources) return std::unexpected(std::string(kVideoStorePoisoned));
    auto it = (*sources)->find(std::string(video_id));
    // An unknown id is not an error: the caller gets an empty optional and no stream is started.
    if (it == (*sources)->end()) return std::optional<VideoPrefetchTicket>();
    source = it->second;
  }
  const uint8_t bucket = size_bucket_for_scale(scale);
  const auto [width, height] =
      bucket_size(source->info.display_width, source->info.display_height, bucket);
  std::vector<uint64_t> plan = normalize_prefetch_plan(source_frames, source->frame_count.load());
  source_frames = {};
  // Normalizing keeps at least one entry of a non-empty list, so this happens only when the caller
  // passed no frames.
  if (plan.empty()) return std::unexpected(std::string(kPrefetchScheduleEmpty));

  const uint64_t bytes = frame_bytes_of(width, height);
  // This window ignores the number of readers, unlike `prefetch_window`, but is also limited by
  // the plan: room for 10 frames gives 8, or 5 when the plan has only five entries.
  uint64_t q = std::max<uint64_t>(video_cache_budget(*source) / bytes, 1);
  uint64_t window = q < 2 ? 0 : q - 2;
  window = std::max<uint64_t>(window, 1);
  window = std::min<uint64_t>(window, plan.size());
  window = std::min<uint64_t>(std::max<uint64_t>(window, 1), 24);

  source->last_requested_frame.store(plan.front());
  // The access time and the scale feed the demand from which `rebalance_frame_cache_budgets`
  // computes this source's share.
  source->last_access_unix_ms.store(unix_time_ms());
  source->last_scale_percent.store(bucket);

  const std::string key = stream_key(video_id, consumer_id);
  VideoPrefetchTicket ticket;
  ticket.source = source;
  ticket.frame_bytes = bytes;
  ticket.window = window;
  StreamRef created;
  {
    auto active = store.prefetch_map->lock();
    if (!active) return std::unexpected(std::string(kPrefetchMapPoisoned));
    auto waiting = store.pending_prefetch_map->lock();
    if (!waiting) return std::unexpected(std::string(kPendingPrefetchMapPoisoned));
    Map& a = **active;
    Map& p = **waiting;
    Map& target = pending ? p : a;

    StreamRef found;
    // The search covers the streams of all consumers in both maps, so equal requests share one
    // reader.
    for (const Map* m : {&a, &p}) {
      for (auto& [k, s] : *m) {
        // Comparing the source object as well as the id rejects a stream that belongs to another
        // source object under the same id. Stopped and exited streams are rejected too, since the
        // ticket needs a reader that is still running.
        if (s->video_id == video_id && s->source.lock() == source && s->scale_percent == bucket &&
            s->loop_playback == loop_playback && s->adaptive == adaptive &&
            same_plan(s->plan, plan, nullptr) && !s->stop.load() && !s->exited.load()) {
          found = s;
          break;
        }
      }
      if (found) break;
    }
    if (found) {
      put_under_key(target, a, p, key, found);
      ticket.stream = found;
    } else {
      created = std::make_shared<VideoPrefetchStream>();
      created->video_id = std::string(video_id);
      created->source = source;
      // Copies the held frame of the consumer's active stream, so a realtime render has a picture
      // to fall back on before the new reader delivers. It has to happen before `put_under_key`
      // replaces that stream.
      if (auto it = a.find(key); it != a.end()) {
        if (auto held = it->second->held_frame.lock()) {
          auto slot = created->held_frame.lock_ignoring_poison();
          *slot = **held;
        }
      }
      created->requested_frame.store(plan.front());
      created->plan = std::make_shared<const std::vector<uint64_t>>(std::move(plan));
      created->loop_playback = loop_playback;
      created->adaptive = adaptive;
      created->scale_percent = bucket;
      // The stream becomes visible to other threads through the maps, so its fields are filled in
      // first, with both map locks held.
      put_under_key(target, a, p, key, created);
      ticket.stream = created;
    }
    if (pending) {
      ticket.activation =
          PrefetchActivation{key, store.prefetch_map, store.pending_prefetch_map, ticket.stream};
    }
  }
  // `created` is null when an existing stream was reused; its reader already runs, so no second
  // thread is started.
  if (!created) return std::optional<VideoPrefetchTicket>(std::move(ticket));

  {
    // Joining the readers before the thread starts means that the stream's first insertions
    // already count it in the window and protect its own plan.
    auto readers = source->readers.lock();
    if (!readers) {
      withdraw(store, key, created);
      return std::unexpected(std::string(kVideoReadersPoisoned));
    }
    (*readers)->push_back(created);
  }
  try {
    store.reader_threads.spawn(
        [params = VideoStreamReaderParams{source, created, width, height}]() mutable {
          run_video_stream_reader(std::move(params));
        });
  } catch (const std::system_error& e) {
    // Only the maps need undoing: the readers list holds weak references, and the expired entry is
    // dropped by a later `live_prefetch_readers`.
    withdraw(store, key, created);
    return std::unexpected("failed to start the video prefetch reader: " + std::string(e.what()));
  }
  return std::optional<VideoPrefetchTicket>(std::move(ticket));
}

void restart_exited_video_prefetch(VideoSourceStore& store, std::string_view video_id,
                                   uint64_t missed_frame, uint8_t bucket, float scale) {
  StreamRef stream = find_consumer_stream(store, video_id);
  if (!stream || stream->stop.load()) return;
  // A restart is needed only when the reader has exited or works at another scale than the one
  // missed.
  if (!stream->exited.load() && stream->scale_percent == bucket) return;
  std::vector<uint64_t> plan = *stream->plan;
  // The new plan starts at the missed frame and keeps the rest in cyclic order: 10, 11, 12, 13
  // with 12 missed becomes 12, 13, 10, 11. A frame outside the plan leaves the order unchanged.
  if (auto it = std::find(plan.begin(), plan.end(), missed_frame); it != plan.end()) {
    std::rotate(plan.begin(), it, plan.end());
  }
  if (logging::perf_tracing_enabled()) {
    logging::update_render_perf([](logging::RenderPerfAccumulator& a) {
      if (a.frames.stream_restarts != std::numeric_limits<uint64_t>::max()) {
        a.frames.stream_restarts += 1;
      }
    });
  }
  QV_DEBUG(logging::kPerfTarget, "video schedule prefetch exited — self-healing restart",
           {"video_id", std::string(video_id)}, {"missed_frame", missed_frame});
  // The stream is scheduled as active under the current consumer, or under an empty consumer id
  // when there is none. An error from scheduling is dropped.
  const std::optional<std::string>& consumer = current_video_consumer();
  (void)schedule_video_prefetch(store, video_id, consumer ? *consumer : std::string(),
                                std::move(plan), stream->loop_playback, scale, stream->adaptive,
                                false);
}

uint64_t warmup_threshold_for(uint64_t budget, uint64_t readers, uint64_t frame_bytes,
                              uint64_t window) {
  // With 256 MiB, two readers and 8,294,400-byte frames, each reader has room for 16 frames and
  // the threshold is 14; a ticket window of 5 lowers it to 5.
  uint64_t q = budget / std::max<uint64_t>(readers, 1);
  q = q / std::max<uint64_t>(frame_bytes, 1);
  q = std::max<uint64_t>(q, 1);
  uint64_t threshold = q < 2 ? 0 : q - 2;
  threshold = std::max<uint64_t>(threshold, 1);
  threshold = std::min(threshold, window);
  return std::min<uint64_t>(threshold, 24);
}

// Budget and reader count are read anew on each call, so the threshold can move while a caller
// waits. The ticket's window caps it, and since that window never exceeds the plan length, a short
// plan can still become ready.
uint64_t prefetch_warmup_threshold(const VideoPrefetchTicket& ticket) {
  const uint64_t budget = video_cache_budget(*ticket.source);
  const uint64_t readers = live_prefetch_readers(*ticket.source).size();
  return warmup_threshold_for(budget, readers, ticket.frame_bytes, ticket.window);
}

std::expected<bool, std::string> check_prefetch_warmup(const VideoPrefetchTicket& ticket,
                                                       std::chrono::steady_clock::time_point now,
                                                       std::chrono::steady_clock::time_point deadline,
                                                       std::chrono::seconds deadline_secs) {
  const VideoPrefetchStream& s = *ticket.stream;
  const uint64_t produced = s.produced.load();
  const uint64_t threshold = prefetch_warmup_threshold(ticket);
  // The order of the tests decides the outcome: a stopped stream fails even with enough frames,
  // while one that produced enough counts as ready even if its reader has exited or the deadline
  // has passed.
  if (s.stop.load()) {
    return std::unexpected(std::string("video prefetch was superseded before it became ready"));
  }
  if (produced >= threshold) return true;
  if (s.exited.load()) {
    return std::unexpected(std::string("video prefetch exited before it became ready"));
  }
  if (now >= deadline) {
    // Stopping the stream on timeout keeps an abandoned reader from decoding on; a later check of
    // the same ticket then reports it as superseded.
    ticket.stream->stop.store(true);
    return std::unexpected("video prefetch did not warm " + std::to_string(ticket.window) +
                           " scheduled frames within " + std::to_string(deadline_secs.count()) +
                           "s");
  }
  // Neither ready nor failed: the caller is expected to check again.
  return false;
}

std::expected<void, std::string> promote_pending_prefetch(const PrefetchActivation& activation) {
  auto active = activation.prefetch_map->lock();
  if (!active) return std::unexpected(std::string(kPrefetchMapPoisoned));
  auto waiting = activation.pending_prefetch_map->lock();
  if (!waiting) return std::unexpected(std::string(kPendingPrefetchMapPoisoned));
  Map& a = **active;
  Map& p = **waiting;
  auto it = p.find(activation.key);
  // A newer pending schedule may have taken the key since the ticket was issued; promoting then
  // would put an outdated plan in the active map.
  if (it == p.end() || it->second != activation.stream) {
    return std::unexpected(std::string("video prefetch registration was superseded"));
  }
  // A leftover pending entry would make `held_anywhere` keep the stream running after its active
  // entry is replaced.
  p.erase(it);
  put_under_key(a, a, p, activation.key, activation.stream);
  return {};
}

void stop_video_prefetch(VideoSourceStore& store, std::string_view video_id,
                         std::string_view consumer_id) {
  auto active = store.prefetch_map->lock();
  auto waiting = store.pending_prefetch_map->lock();
  if (!active || !waiting) return;
  Map& a = **active;
  Map& p = **waiting;
  const std::string key = stream_key(video_id, consumer_id);
  // Both entries are taken out before either is tested, so a stream held under this key in both
  // maps does not keep itself alive. One that another consumer shares keeps running.
  StreamRef removed[2];
  if (auto it = a.find(key); it != a.end()) {
    removed[0] = std::move(it->second);
    a.erase(it);
  }
  if (auto it = p.find(key); it != p.end()) {
    removed[1] = std::move(it->second);
    p.erase(it);
  }
  for (StreamRef& s : removed) {
    if (s && !held_anywhere(a, p, s)) s->stop.store(true);
  }
}

}  // namespace quorvane::video::video_source
