#pragma once
// Frame fetch: one frame of one video at one scale, for renderers and the frame command.
//
// A fetch moves the calling consumer's stream playhead, answers from the frame cache when it
// can (an adaptive stream also accepts the nearest cached frame), and otherwise decodes a
// batch of up to 12 aligned frames synchronously. Only one thread decodes a given batch at a
// time; the others wait for its signal, and take the batch over after 10 s. A realtime render
// (`realtime_media_render`) never decodes and never waits: it gets the exact, the nearest or
// the stream's held frame, or "VIDEO_FRAME_NOT_READY: realtime media was not prepared".
// While a stack render is in progress on the calling thread (video_render_scope.h), a frame
// that render already fetched is answered from the render's own cache.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "video/video_source/video_source_store.h"

namespace quorvane::video::video_source {

inline constexpr std::string_view kRealtimeNotReady =
    "VIDEO_FRAME_NOT_READY: realtime media was not prepared";

struct FetchedVideoFrame {
  SharedFrame frame;
  uint64_t frame_index = 0;  // the source frame shown, not always the one asked for
  uint32_t width = 0;
  uint32_t height = 0;
};

std::expected<FetchedVideoFrame, std::string> fetch_video_frame(VideoSourceStore& store,
                                                                std::string_view id,
                                                                uint64_t frame, float scale);

// `fetch_video_frame` for renderers and the frame command. A video can end before the frame
// count its container states (an MP4 whose edit list trims its start counts the trimmed
// pictures too); the decode that runs into the real end lowers the source's frame count and
// fails its own request. This fetch then asks again for the new last frame, so the request is
// answered as every later request for that frame is: with the video's last picture.
std::expected<FetchedVideoFrame, std::string> fetch_video_frame_up_to_end(VideoSourceStore& store,
                                                                          std::string_view id,
                                                                          uint64_t frame,
                                                                          float scale);

// The batch size for a frame size and a budget: 1 when one frame exceeds the budget, else
// min(12, budget / frame bytes), at least 1.
uint64_t video_batch_size(uint64_t frame_bytes, uint64_t budget_bytes);

}  // namespace quorvane::video::video_source
