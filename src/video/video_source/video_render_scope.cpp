/*
 * Remembers, per thread, the video frames fetched during a render; lookups and stores act only
 * while a render scope is alive on that thread, and thread-local state means they need no lock.
 */
#include "video/video_source/video_render_scope.h"

#include <map>
#include <string>
#include <tuple>

namespace quorvane::video::video_source {

namespace {

using RenderFrameKey = std::tuple<std::string, uint64_t, uint8_t>;

thread_local bool t_render_in_progress = false;
thread_local std::map<RenderFrameKey, FetchedVideoFrame, std::less<>> t_render_frames;

}  // namespace

bool video_render_in_progress() {
  return t_render_in_progress;
}

VideoRenderScope::VideoRenderScope() : previous_(t_render_in_progress) {
  t_render_in_progress = true;
}

// Scopes may nest: an inner one found the flag already true, so it restores true and leaves the
// frames in place. The outermost restores false and clears them, releasing what the entries hold.
VideoRenderScope::~VideoRenderScope() {
  t_render_in_progress = previous_;
  if (!previous_) t_render_frames.clear();
}

std::optional<FetchedVideoFrame> per_render_video_frame(std::string_view id, uint64_t frame,
                                                        uint8_t bucket) {
  if (!t_render_in_progress) return std::nullopt;
  auto it = t_render_frames.find(RenderFrameKey{std::string(id), frame, bucket});
  if (it == t_render_frames.end()) return std::nullopt;
  return it->second;
}

void keep_per_render_video_frame(std::string_view id, uint64_t frame, uint8_t bucket,
                                 const FetchedVideoFrame& fetched) {
  if (!t_render_in_progress) return;
  t_render_frames.insert_or_assign(RenderFrameKey{std::string(id), frame, bucket}, fetched);
}

}  // namespace quorvane::video::video_source
