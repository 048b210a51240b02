/*
 * Looks up a video source by id and copies its frame rate and current frame count into a small
 * record, or gives none.
 */
#include "effects/dispatch/video_source_timing.h"

namespace quorvane::effects {

std::optional<VideoSourceTiming> video_source_timing(video::video_source::VideoSourceStore& store,
                                                     std::string_view video_id) {
  video::video_source::SourceRef source = video::video_source::find_video_source(store, video_id);
  if (!source) return std::nullopt;
  return VideoSourceTiming{source->frame_rate, source->frame_count.load()};
}

}  // namespace quorvane::effects
