/*
 * Resolves glow settings against a frame size into numbers for the GPU and runs the glow on CPU
 * bytes. The parameter step must come first, and its result decides whether there is anything to
 * draw. The surviving values pass through a plan into the GPU runner, whose failure comes back as
 * text.
 */
#include "effects/glow/glow.h"

#include <algorithm>

#include "effects/optics/optics.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

std::optional<GlowKernelParams> glow_kernel_params(const GlowParameters& p, uint32_t width,
                                                   uint32_t height) {
  const float intensity = std::clamp(p.intensity, 0.0f, 1.0f);
  // Clamping passes NaN through, so the negated test also catches a NaN intensity, which `<= 0`
  // would miss.
  if (width == 0 || height == 0 || !(intensity > 0.0f)) return std::nullopt;
  GlowKernelParams k;
  k.intensity = intensity;
  k.threshold = std::clamp(p.threshold, 0.0f, 1.0f);
  // Lower softness gives a steeper exponent: 0.55 gives 1 + 3 x 0.45 = 2.35.
  k.softness_exponent =
      std::clamp(1.0f + 3.0f * (1.0f - std::clamp(p.softness, 0.0f, 1.0f)), 1.0f, 4.0f);
  float radius = std::max(p.radius, 0.0f);
  // 18 percent of a 1920x1080 frame is 194.4 pixels, hence a sigma of 64.8 below.
  if (p.radiusUnit == "%") radius = radius / 100.0f * static_cast<float>(std::min(width, height));
  const float aspect = std::clamp(p.aspectRatio, 1.0f, 4.0f);
  k.sigma = std::max(radius / 3.0f, 0.6f);
  k.long_sigma = k.sigma * aspect;
  k.halo_sigma = (0.35f * aspect + 1.8f) * k.sigma;
  k.angle = runtime::finite_deg_to_rad(p.angle);  // an endless turn has no direction: 0
  k.long_factor = optics_levels(k.long_sigma);
  k.halo_factor = optics_levels(k.halo_sigma);
  k.tint = parse_hex_color_rgb(p.tint);
  return k;
}

gpu::GlowGpuPlan glow_gpu_plan(const GlowKernelParams& k) {
  // Values go by position, so two swapped floats would still compile.
  return gpu::GlowGpuPlan{k.intensity,  k.threshold,   k.softness_exponent,
                          k.long_sigma, k.sigma,       k.halo_sigma,
                          k.angle,      k.long_factor, k.halo_factor,
                          k.tint};
}

std::expected<std::vector<uint8_t>, std::string> run_glow(std::span<const uint8_t> pixels,
                                                          uint32_t width, uint32_t height,
                                                          const GlowKernelParams& k) {
  if (auto ok = runtime::check_frame_size("Glow", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto out = gpu::run_glow(pixels, width, height, glow_gpu_plan(k));
  if (!out) return std::unexpected(runtime::requires_gpu_message("Glow", out.error()));
  return out;
}

}  // namespace quorvane::effects
