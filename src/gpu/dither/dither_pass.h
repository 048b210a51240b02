// The GPU dither pass (dither.wgsl): screen dithering of a packed RGBA8 frame against the
// thresholds and quantiser targets the host resolves. Bindings: 0 the 164-byte block, 1 the
// input pixels, 2 the thresholds (one 0 when there are none), 3 the working targets and 4
// the exact outputs (four floats an entry), 5 the output `quorvane.gpu.dither.out`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct DitherParams {
  uint32_t width = 0, height = 0, matrix_size = 0, count = 0, quant_mode = 0, distance_mode = 0;
  uint32_t random = 0, seed_lo = 0, seed_hi = 0, cell = 1, identity_gamma = 1, cycle_offset = 0;
  float gamma = 1, spacing = 255, strength = 1, luminance_threshold = 0;
  uint32_t procedural = 0, field_pattern_id = 0;
  float field_cos = 1, field_sin = 0, field_inv_scale = 1, field_coord_scale = 1, field_cx = 0,
        field_cy = 0, field_intensity = 0.5f, field_phase = 0;
  uint32_t field_warp_source = 0;
  float field_warp_amount = 0;
  uint32_t field_blend_mode = 0, field_secondary_pattern_id = 0;
  float field_secondary_inv_scale = 1, field_secondary_cos = 1, field_secondary_sin = 0,
        field_secondary_intensity = 0.5f, field_secondary_phase = 0;
  float bg_r = 0, bg_g = 0, bg_b = 0;
  uint32_t palette_band = 0;
  float pad2 = 0, pad3 = 0;
};
static_assert(sizeof(DitherParams) == 164);

using Vec4f = std::array<float, 4>;

// Records the pass into `encoder`; the output buffer holds max(W * H * 4, 4) bytes.
LayerBuffer record_dither_pass(const PassPipeline& record, const GpuContext& context,
                               wgpu::WGPUCommandEncoder encoder, const DitherParams& params,
                               const LayerBuffer& input, std::span<const float> matrix,
                               std::span<const Vec4f> pal_adj, std::span<const Vec4f> pal_orig);

// Records the pass in an encoder of its own (`quorvane.gpu.dither.enc`) and submits it.
LayerBuffer encode_dither_pass(const PassPipeline& record, const GpuContext& context,
                               const DitherParams& params, const LayerBuffer& input,
                               std::span<const float> matrix, std::span<const Vec4f> pal_adj,
                               std::span<const Vec4f> pal_orig);

// The pass on a frame in CPU memory, on the shared context and its dither pipeline; a failed
// readback is an error.
std::expected<std::vector<uint8_t>, std::string> gpu_dither(const DitherParams& params,
                                                            std::span<const uint8_t> pixels,
                                                            std::span<const float> matrix,
                                                            std::span<const Vec4f> pal_adj,
                                                            std::span<const Vec4f> pal_orig);

// The table row of the dither program (group "dither").
void build_dither_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// The dither pipeline of the shared registry, or its error text.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_dither_pipeline();

}  // namespace quorvane::gpu
