#pragma once
// What the effect dispatch reads of a video source: its frame rate and frame count.
#include <optional>
#include <string_view>

#include "effects/dispatch/dispatch_support.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::effects {

// None when the store does not know the id (or its lock is poisoned).
std::optional<VideoSourceTiming> video_source_timing(video::video_source::VideoSourceStore& store,
                                                     std::string_view video_id);

}  // namespace quorvane::effects
