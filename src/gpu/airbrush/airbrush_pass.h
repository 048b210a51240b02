// The airbrush chain for one frame, all on the GPU: the alpha-gated luminance field (mask
// pipeline derive), the edge mask from it (Sobel, smoothstep 18..150, one box blur), the
// frame softened by the caller's Gaussian (the RGBA blur, horizontal then vertical; the frame
// itself when the radius is 0), the glow field (the luminance blurred over the glow radius on
// a grid reduced by the level factor, two adjacent levels near a multiple of 24 pixels) and
// the composite pass (`main`, labels `quorvane.gpu.airbrush.*`).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

// The resolved values of the composite: the program's 96-byte block.
struct AirbrushParams {
  uint32_t width = 0, height = 0, seed = 0, _pad0 = 0;
  float smoothness = 0, detail = 0, glow = 0, glow_threshold = 0;
  float spray = 0, saturation = 1, mix_value = 1, _pad1 = 0;
  float clarity = 0, detail_mask_fade = 0, detail_fidelity = 0, edge_highlights = 0;
  float glow_soft_knee = 0, glow_cloud_noise = 0, glow_radius_px = 0, glow_lod_blend = 0;
  float glow_tint[4] = {1, 1, 1, 1};
};
static_assert(sizeof(AirbrushParams) == 96);

// The reduction of the glow blur: factor ceil(g / 24), except within half a pixel of a
// multiple of 24, where the next factor is mixed in by a smoothstep `blend`.
struct AirbrushGlowLod {
  uint32_t factor = 1, next = 1;
  float blend = 0.0f;
};
AirbrushGlowLod airbrush_glow_lod(float g);

struct AirbrushPipelines {
  PassPipeline composite;                // quorvane.gpu.airbrush.pipeline (main)
  PassPipeline resize_down, resize_up;   // quorvane.gpu.scalar_resize.{down,up}.pipeline
};
std::expected<AirbrushPipelines, std::string> build_airbrush_pipelines(const GpuContext& context);
std::expected<const AirbrushPipelines*, std::string> shared_airbrush_pipelines();

// The luminance field (one f32 a pixel) blurred with sigma max(g / 3f, 0.02) on the grid
// reduced by `factor` (box means, `quorvane.gpu.scalar_resize.down.out`) and scaled back
// bilinearly (`quorvane.gpu.scalar_resize.up.out`); factor 1 blurs the field itself. The
// factor is at least 1.
std::expected<LayerBuffer, std::string> airbrush_scalar_resize(const GpuContext& context,
                                                               const LayerBuffer& field,
                                                               uint32_t width, uint32_t height,
                                                               float glow_radius,
                                                               uint32_t factor);

// The whole chain over `input` (packed RGBA8 at params' size). `soften_weights` are the
// 2 blur_radius + 1 Gaussian weights of the softened copy. The error of a mask-pipeline
// stage, or of the programs the chain needs, is returned unchanged.
std::expected<LayerBuffer, std::string> encode_airbrush(const GpuContext& context,
                                                        const LayerBuffer& input,
                                                        const AirbrushParams& params,
                                                        uint32_t blur_radius,
                                                        std::span<const float> soften_weights);

}  // namespace quorvane::gpu
