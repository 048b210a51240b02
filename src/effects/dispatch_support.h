// Support routines of `dispatch_effect` on CPU-visible frames: which source frame a
// video-backed image layer shows at a timeline time, and the guard that turns a failure
// escaping the pixel sort effect into its error line instead of ending the render.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "effects/image_layer/image_parameters.h"
#include "effects/parameter_errors.h"

namespace quorvane::effects {

// A video source's frame rate and frame count.
struct VideoSourceTiming {
  double frame_rate = 0.0;
  uint64_t frame_count = 0;
};

// The source frame index the layer shows at timeline time `t` (seconds), or none before the
// layer starts. `mediaFps` and `frameCount` of the record win over the source's timing; the
// trim window clamps the index (the last frame holds) or, with `videoLoop`, wraps it.
std::optional<uint64_t> video_frame_for_time(const ImageParameters& layer, double t,
                                             const std::optional<VideoSourceTiming>& source);

// The text of a caught failure: the message of a std::exception, a thrown text (C string or
// std::string), otherwise "Unknown panic in pixel_sort"; the line is "Pixel sort effect
// failed: " followed by it.
std::string pixel_sort_panic_message(std::exception_ptr payload);

// Runs `apply` (the pixel sort effect) and hands back its result; anything it throws
// becomes the effect's error line.
template <class Apply>
auto run_pixel_sort_guarded(Apply&& apply) -> decltype(std::forward<Apply>(apply)()) {
  try {
    return std::forward<Apply>(apply)();
  } catch (...) {
    return std::unexpected(pixel_sort_panic_message(std::current_exception()));
  }
}

}  // namespace quorvane::effects
