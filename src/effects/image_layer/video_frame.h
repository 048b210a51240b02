#pragma once
// Which frame of its source a video image layer shows at a render: without a render time
// the caller's frame index; otherwise from the layer's start on the timeline, its trim,
// loop and time mode, and the source's frame rate and frame count (the layer's own
// `mediaFps` and `frameCount` win when set). None before the layer starts.
#include <cstdint>
#include <optional>

#include "effects/image_layer/image_parameters.h"

namespace quorvane::effects {

std::optional<uint64_t> video_layer_frame(const ImageParameters& params,
                                          std::optional<double> time, uint64_t frame_index,
                                          double source_fps, uint64_t source_frame_count);

}  // namespace quorvane::effects
