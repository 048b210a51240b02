/*
 * Looks up a video source by id and returns its frame rate and momentary frame count as a value
 * independent of the source.
 */
#include "state/video_source/video_source_timing.h"

namespace quorvane::state::video_source {

std::optional<effects::VideoSourceTiming> video_source_timing(VideoSourceStore& store,
                                                              std::string_view video_id) {
  SourceRef source = find_video_source(store, video_id);
  if (!source) return std::nullopt;
  return effects::VideoSourceTiming{source->frame_rate, source->frame_count.load()};
}

}  // namespace quorvane::state::video_source
