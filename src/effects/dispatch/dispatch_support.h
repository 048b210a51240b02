// Support routines of `dispatch_effect` on CPU-visible frames: which source frame a
// video-backed image layer shows at a timeline time, and the guard that turns a failure
// escaping the pixel sort effect into its error line instead of ending the render.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/dispatch/video_sources.h"
#include "effects/image_layer/image_parameters.h"
#include "gpu/context/gpu_context.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::effects {

// A video source's frame rate and frame count.
struct VideoSourceTiming {
  double frame_rate = 0.0;
  uint64_t frame_count = 0;
};

// The frame rate and frame count of a video source: `video_source_timing` of the video
// source store (effects/dispatch/video_source_timing.h).

// The source frame index the layer shows at timeline time `t` (seconds), or none before the
// layer starts. `mediaFps` and `frameCount` of the record win over the source's timing; the
// trim window clamps the index (the last frame holds) or, with `videoLoop`, wraps it.
std::optional<uint64_t> video_frame_for_time(const ImageParameters& layer, double t,
                                             const std::optional<VideoSourceTiming>& source);

// The live frame copied out of the live-video table for one composite.
struct LiveVideoFrame {
  std::string capture_id;
  std::shared_ptr<const std::vector<uint8_t>> pixels;  // RGBA8
  uint64_t sequence = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Makes the layer GPU-resident (its own buffer, or its bytes uploaded) and draws the live
// frame over it with the registry's video composite program (gpu/resident/video_composite.h,
// the capture id and sequence number keying the frame's upload).
std::expected<ResidentFrame, std::string> encode_live_video_frame(
    const gpu::GpuContext& context, const gpu::GpuPipelineRegistry& pipelines,
    const ResidentFrame& layer, const LiveVideoFrame& live, const Transform& transform);

// What `composite_live_video` takes from the GPU layer. `encode` makes the layer frame
// GPU-resident and records the video composite pass (the live frame mapped through the
// layer's transform, sampled bilinearly and composited over the layer; pixels outside the
// transformed frame keep the layer's exactly), answering with the GPU-resident output.
struct LiveVideoServices {
  std::function<gpu::GpuContextOutcome()> gpu_context = [] { return gpu::shared_gpu_context(); };
  std::function<gpu::GpuPipelinesOutcome()> gpu_pipelines = [] {
    return gpu::shared_gpu_pipelines();
  };
  std::function<std::expected<ResidentFrame, std::string>(
      const gpu::GpuContext& context, const gpu::GpuPipelineRegistry& pipelines,
      const ResidentFrame& layer, const LiveVideoFrame& live, const Transform& transform)>
      encode = encode_live_video_frame;
};

// Draws the newest frame of the layer's live capture into the layer. The layer comes back
// unchanged (the same pixels, residency kept) when it names no capture, when `live` is
// absent, when the capture has no frame yet, when the table's lock is poisoned, or when a
// scale of the layer's transform is below 0.000001 in magnitude; none of these needs a
// GPU. The table's lock is held only while the entry is copied.
std::expected<ResidentFrame, std::string> composite_live_video(const ResidentFrame& layer,
                                                               const ImageParameters& params,
                                                               LiveVideoState* live,
                                                               const LiveVideoServices& services);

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
