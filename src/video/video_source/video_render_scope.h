#pragma once
// The per-thread flag of a stack render in progress and the frames that render fetched.
//
// A thread that renders a stack (a live frame or a pre-roll frame) sets the flag for the
// render and restores the earlier value afterwards. While it is set, `fetch_video_frame`
// answers a frame this render already fetched (same video, frame and size bucket) from the
// thread's per-render cache, so a video that several layers show is fetched once per render;
// the cache empties when the outermost render ends.
#include <cstdint>
#include <optional>
#include <string_view>

#include "video/video_source/fetch.h"

namespace quorvane::video::video_source {

bool video_render_in_progress();

class VideoRenderScope {
public:
  VideoRenderScope();
  ~VideoRenderScope();
  VideoRenderScope(const VideoRenderScope&) = delete;
  VideoRenderScope& operator=(const VideoRenderScope&) = delete;

private:
  bool previous_;
};

// The frame this render fetched for the request, or none (always none outside a render).
std::optional<FetchedVideoFrame> per_render_video_frame(std::string_view id, uint64_t frame,
                                                        uint8_t bucket);
// Keeps a fetched frame for the rest of the render (nothing outside a render).
void keep_per_render_video_frame(std::string_view id, uint64_t frame, uint8_t bucket,
                                 const FetchedVideoFrame& fetched);

}  // namespace quorvane::video::video_source
