#pragma once
// Prefetch scheduling: a consumer's list of source frames becomes a plan, a size bucket and
// a stream with its reader thread, registered under the consumer's stream key (in the
// pending map for a schedule that is promoted once warm). An equivalent running stream is
// reused across keys; a stream replaced under a key and held by no other key is stopped.
// The self-healing restart runs on the fetching thread when the consumer's stream exited or
// plays at another scale.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/video_source/video_source_store.h"

namespace quorvane::video::video_source {

inline constexpr std::string_view kPrefetchScheduleEmpty = "video prefetch schedule is empty";

struct PrefetchActivation {
  std::string key;
  std::shared_ptr<StreamMap> prefetch_map;
  std::shared_ptr<StreamMap> pending_prefetch_map;
  StreamRef stream;
};

struct VideoPrefetchTicket {
  std::optional<PrefetchActivation> activation;  // pending schedules only
  SourceRef source;
  StreamRef stream;  // its `stop`, `exited` and `produced`
  uint64_t frame_bytes = 1;
  uint64_t window = 1;
};

// None when the video id is not in the store.
std::expected<std::optional<VideoPrefetchTicket>, std::string> schedule_video_prefetch(
    VideoSourceStore& store, std::string_view video_id, std::string_view consumer_id,
    std::vector<uint64_t> source_frames, bool loop_playback, float scale, bool adaptive,
    bool pending);

void restart_exited_video_prefetch(VideoSourceStore& store, std::string_view video_id,
                                   uint64_t missed_frame, uint8_t bucket, float scale);

// The plan of a request: each frame clamped to the last one, adjacent duplicates dropped.
std::vector<uint64_t> normalize_prefetch_plan(const std::vector<uint64_t>& frames,
                                              uint64_t frame_count);

// The warm-up threshold of a ticket: the prefetch window for the live readers, capped by
// the ticket's window and 24.
uint64_t prefetch_warmup_threshold(const VideoPrefetchTicket& ticket);
uint64_t warmup_threshold_for(uint64_t budget, uint64_t readers, uint64_t frame_bytes,
                              uint64_t window);

// One check of the warm-up wait: ready (true), keep waiting (false), or its failure.
// "video prefetch did not warm N scheduled frames within Ss" sets the stream's `stop`.
std::expected<bool, std::string> check_prefetch_warmup(const VideoPrefetchTicket& ticket,
                                                       std::chrono::steady_clock::time_point now,
                                                       std::chrono::steady_clock::time_point deadline,
                                                       std::chrono::seconds deadline_secs);

// Moves the ticket's stream from the pending map into the active one (by identity).
std::expected<void, std::string> promote_pending_prefetch(const PrefetchActivation& activation);

// Removes a consumer's key from both maps and stops what no other key holds; a poisoned
// map changes nothing.
void stop_video_prefetch(VideoSourceStore& store, std::string_view video_id,
                         std::string_view consumer_id);

}  // namespace quorvane::video::video_source
