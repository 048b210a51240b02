#pragma once
// What the effect dispatch reads of a video source: its frame rate and frame count.
#include <optional>
#include <string_view>

#include "effects/dispatch/dispatch_support.h"
#include "state/video_source/video_source_store.h"

namespace quorvane::state::video_source {

// None when the store does not know the id (or its lock is poisoned).
std::optional<effects::VideoSourceTiming> video_source_timing(VideoSourceStore& store,
                                                              std::string_view video_id);

}  // namespace quorvane::state::video_source
