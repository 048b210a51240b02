// The glow effect: a tinted glow of the bright parts, an oriented core stretched along an
// angle and a round tail, drawn by the optics glow program on the GPU only (gpu/optics).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/glow/glow_parameters.h"
#include "gpu/optics/optics_glow.h"

namespace quorvane::effects {

// The resolved glow; none (no glow to draw) for an empty frame or an intensity of 0.
struct GlowKernelParams {
  float intensity = 0, threshold = 0;
  float softness_exponent = 1;  // 1 at softness 1, 4 at softness 0
  float long_sigma = 0.6f, sigma = 0.6f, halo_sigma = 0.6f;
  float angle = 0;  // radians
  uint32_t long_factor = 1, halo_factor = 1;
  std::array<float, 3> tint{1, 1, 1};
};
std::optional<GlowKernelParams> glow_kernel_params(const GlowParameters& p, uint32_t width,
                                                   uint32_t height);

gpu::GlowGpuPlan glow_gpu_plan(const GlowKernelParams& k);

// The glow of CPU bytes (width x height x 4): "Glow requires a GPU adapter: " and the GPU's
// text when it cannot run.
std::expected<std::vector<uint8_t>, std::string> run_glow(std::span<const uint8_t> pixels,
                                                          uint32_t width, uint32_t height,
                                                          const GlowKernelParams& k);

}  // namespace quorvane::effects
