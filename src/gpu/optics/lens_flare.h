// The lens flare pass (lens_flare.wgsl): one compute pass over a packed RGBA8 frame with the
// 188-byte parameter block and the list of anchor ghosts that the optics effect resolves.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

struct LensFlareParams {
  uint32_t width = 0, height = 0, ghost_count = 0, blades = 0;
  uint32_t source_mode = 0, _pad_u0 = 0, _pad_u1 = 0, _pad_u2 = 0;
  float ax = 0, ay = 0, ox = 0, oy = 0;
  float intensity = 0, flare_angle = 0, cos_a = 1, sin_a = 0;
  float threshold = 0, falloff = 0, squeeze = 0, coating = 0;
  float dirt = 0, ghost_falloff = 0, veiling_glare = 0, starburst = 0;
  float core_sigma = 0, glow_sigma = 0, streak_sx = 0, streak_sy = 0;
  float halo_r = 0, halo_sigma = 0, glow = 0, halo = 0;
  float streak = 0, dispersion = 0;
  uint32_t starburst_rays = 0;
  float starburst_len = 0;
  float core_r = 0, core_g = 0, core_b = 0;
  float tint_r = 0, tint_g = 0, tint_b = 0;
  float streak_r = 0, streak_g = 0, streak_b = 0;
  float _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(LensFlareParams) == 188);

struct GhostGpu {
  float gx = 0, gy = 0, radius = 0, rotation = 0;
  float amp = 0, color_r = 0, color_g = 0, color_b = 0;
};
static_assert(sizeof(GhostGpu) == 32);

inline constexpr uint32_t kMaxLensFlareGhosts = 64;

// The pipeline table row "lens_flare": the program at `main`, bindings 0 the block, 1 the
// input, 2 the output, 3 the ghosts.
void build_lens_flare_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The row's pipeline in the shared registry (which lives as long as the process), or the
// registry's or the device's error text.
std::expected<const PassPipeline*, std::string> shared_lens_flare_pipeline();

// The pass, submitted at once; the block's width and height give the output's size.
LayerBuffer encode_lens_flare(const PassPipeline& pipeline, const GpuContext& context,
                              const LensFlareParams& block, const LayerBuffer& input,
                              std::span<const GhostGpu> ghosts);

// CPU bytes through the pass on the shared context; the context's or program's error text.
std::expected<Bytes, std::string> run_lens_flare_gpu(std::span<const uint8_t> pixels,
                                                     const LensFlareParams& block,
                                                     std::span<const GhostGpu> ghosts);

}  // namespace quorvane::gpu
