// The GPU streamline lane of the pixel sort and the effect's entry on the GPU-resident path.
//
// The lane sorts the whole frame along a vector field without leaving the GPU: a per-pixel
// pass records each pixel's partners a short walk forward and backward along the field, a
// key pass computes every pixel's sort key (direction folded in), and the odd-even
// compare-swap reorders a copy of the pixels along those links. Only the field modes the
// lane's gate accepts reach it (gpu_trace_gate.h). Failures log a warning under
// "quorvane::gpu" and answer nothing; the caller then takes its CPU path (or, resident,
// the stack renderer's CPU-visible path).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "effects/dispatch/resident_dispatch.h"
#include "effects/pixel_sort/pixel_sort_parameters.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/pixel_sort/field_segments_gpu.h"

namespace quorvane::effects {

// The walk and gating values of the lane's field passes, from the resolved record.
struct FieldLaneWalk {
  int32_t threshold_lower = 0, threshold_upper = 0;
  uint32_t target_mode = 0;   // 1 inclusive, 2 exclusive, 0 every pixel
  uint32_t trigger_mode = 0;  // the sort key code of `trigger`
  uint32_t substep_count = 1;
  float substep_size = 1.0f;
};
FieldLaneWalk field_lane_walk(const PixelSortParameters& resolved);

// The parameter block of the analytic field modes ("perlin", "magnetic_dipole",
// "flow_obstacle", "karman", "topographic"), none for any other mode.
std::optional<gpu::FieldEvalParams> field_lane_eval_params(const PixelSortParameters& resolved, uint32_t width,
                                                           uint32_t height);

// The blur sigma of the image-derived modes: `sourceBlur` (times min(width, height) / 100 in
// percent units), negative and NaN as 0.
float field_lane_blur_sigma(const PixelSortParameters& resolved, uint32_t width, uint32_t height);

// The lane over the width × height packed pixels of `input`. `cpu_pixels` (RGBA8 bytes of
// the same frame) is read only by the image-derived modes, which answer nothing without
// it. Answers the sorted frame in a new buffer, or nothing.
std::optional<gpu::LayerBuffer> run_field_pixel_sort_gpu(const PixelSortParameters& resolved,
                                                         const gpu::LayerBuffer& input, uint32_t width,
                                                         uint32_t height,
                                                         std::optional<std::span<const uint8_t>> cpu_pixels);

// The pixel sort on a GPU-resident layer: `p` as the dispatch completed it. The lane, then
// the path antialiasing on the GPU when `pathAntialias` asks for it (a failed pass logs a
// warning and answers the hard-edged sort). Nothing when the lane answers nothing.
std::optional<gpu::LayerBuffer> run_pixel_sort_resident(const PixelSortParameters& p, const gpu::LayerBuffer& input,
                                                        uint32_t width, uint32_t height);

// The resident arm of the effect type "pixel_sort".
ResidentResult run_pixel_sort_resident_arm(const ResidentArmCall& call);

}  // namespace quorvane::effects
