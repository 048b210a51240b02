// The GPU pass that traces, for every pixel, a short RK4 walk forward and backward along an
// analytic vector field and records the cells it enters (at most eight each way).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/layer_buffer.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

// The pipeline table row "perlin_field" (the Perlin flow field of `gpu_perlin_field`).
void build_perlin_field_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// The pipeline table rows of the field programs: "pixel_sort_field_eval" and
// "pixel_sort_field_eval_image" (the swap-partner field), "pixel_sort_field_eval_segments"
// and "pixel_sort_field_eval_segments_image" (the crossed-cell records).
void build_pixel_sort_field_eval_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_pixel_sort_field_eval_image_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_pixel_sort_field_eval_segments_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_pixel_sort_field_eval_segments_image_group(PipelineGroupBuilder& builder,
                                                      GpuPipelineRegistry& registry);

// The 144-byte parameter block of the field programs (field kinds: 0 Perlin noise,
// 1 magnetic dipole, 2 flow round an obstacle, 3 Kármán street, 4 Perlin contours, 5 spiral).
struct FieldEvalParams {
  uint32_t width = 0, height = 0, mode_id = 0, seed = 0;
  float feature_size = 50.0f;
  uint32_t octaves = 1;
  float lacunarity = 2.0943952f, persistence = 0.5f;
  float dipole_a_x = 0.3f, dipole_a_y = 0.5f, dipole_b_x = 0.7f, dipole_b_y = 0.5f;
  uint32_t dipole_sign = 0;
  float karman_angle = 0.0f, karman_spacing = 0.15f, karman_radius = 0.05f, karman_strength = 1.0f,
        karman_offset = 0.0f;
  float obstacle_angle = 0.0f, obstacle_x = 0.5f, obstacle_y = 0.5f, obstacle_radius = 0.15f;
  int32_t threshold_lower = 0, threshold_upper = 255;
  uint32_t target_mode = 0, trigger_mode = 3, invert_field = 0, force_enable_all = 1;
  uint32_t substep_count = 16;
  float substep_size = 0.5f;
  float spiral_cx = 0.5f, spiral_cy = 0.5f, spiral_tightness = 0.5f;
  uint32_t snap_directions = 0, _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(FieldEvalParams) == 144);

inline constexpr uint32_t kNoCell = 0xFFFFFFFFu;

// 80 bytes a pixel: the pixel indices of the cells entered by the forward and backward
// walks (empty slots kNoCell), (x + y) & 1, and whether the pixel takes part.
struct PixelSegment {
  uint32_t forward[8];
  uint32_t backward[8];
  uint32_t pos;
  uint32_t enable_flag;
  uint32_t _pad0;
  uint32_t _pad1;
};
static_assert(sizeof(PixelSegment) == 80);

// The width × height records of the block's field over the frame (RGBA8 bytes, four a
// pixel), read back; an error text when the length does not match or the GPU fails.
std::expected<std::vector<PixelSegment>, std::string> dispatch_analytical_field_segments(
    const FieldEvalParams& params, std::span<const uint8_t> pixels);

// The 48-byte parameter block of the image-derived field program.
struct ImageFieldParams {
  uint32_t width = 0, height = 0, isophote = 0;
  int32_t threshold_lower = 0, threshold_upper = 255;
  uint32_t target_mode = 0, trigger_mode = 3, force_enable_all = 1, substep_count = 16;
  float substep_size = 0.5f;
  uint32_t snap_directions = 0, _pad1 = 0;
};
static_assert(sizeof(ImageFieldParams) == 48);

// The records of the luminance-gradient field (one (∂L/∂x, ∂L/∂y) pair a pixel, two floats
// each), read back; an error text when a length does not match or the GPU fails.
std::expected<std::vector<PixelSegment>, std::string> dispatch_image_field_segments(
    const ImageFieldParams& params, std::span<const uint8_t> pixels, std::span<const float> gradients);

// The swap-partner field of the block's analytic field over the frame in `input` (width ×
// height packed pixels): one record (next, prev, (x + y) & 1, enable) of four words a pixel,
// made by walking `substep_count` Euler sub-steps forward and backward from each pixel
// centre and rounding the end to the nearest cell. Recorded and submitted, not waited for;
// an empty frame gives a 16-byte buffer without a pass. An error text when the GPU context
// or the program is unavailable, or a buffer does not fit the device.
std::expected<LayerBuffer, std::string> dispatch_analytical_field_eval(const FieldEvalParams& params,
                                                                       const LayerBuffer& input);

// The same for the image-derived field (the bilinear luminance gradient, or its isophotes),
// the gradient pairs uploaded from `gradients` (two floats a pixel; empty binds 8 zero bytes).
std::expected<LayerBuffer, std::string> dispatch_image_derived_field_eval(const ImageFieldParams& params,
                                                                          const LayerBuffer& input,
                                                                          std::span<const float> gradients);

// The Perlin flow field of the frame: at each integer pixel position the unit vector at
// the angle 2π × the fractal noise (octaves held to 1..8, feature size at least 1 px).
// A failed readback gives a uniform rightward field; while the thread renders for an export
// (thread_frame_use) it gives the readback error, so that the caller traces the noise itself.
std::expected<std::vector<std::array<float, 2>>, std::string> gpu_perlin_field(uint32_t width, uint32_t height,
                                                                             uint32_t octaves, uint32_t seed,
                                                                             float feature_size);

}  // namespace quorvane::gpu
