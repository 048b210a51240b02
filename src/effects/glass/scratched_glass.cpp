/*
 * Draws scratched glass on the GPU, with one builder that packs the record into the parameter
 * block for both arms. The CPU arm returns a copy of the pixels when the block shows that nothing
 * would be visible, and otherwise runs the cell kernel. Each arm parses the record, scales its
 * pixel lengths and only then has the block built.
 */
#include "effects/glass/scratched_glass.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/units.h"
#include "effects/shatter/block_program_arm.h"
#include "effects/shatter/shatter.h"

namespace quorvane::effects {

namespace {
float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}
}  // namespace

runtime::PerPixelParams scratched_glass_resident_params(const ScratchedGlassParameters& p,
                                                        uint32_t width, uint32_t height) {
  auto b = runtime::make_per_pixel_params(kScratchedGlassKernel, width, height);
  const float m = static_cast<float>(std::min(width, height));
  // Computed ahead because dispersion below is a share of it; the floor stops a negative length
  // from turning both negative.
  const float refraction =
      std::max(cell_length_px(p.scratchRefraction, p.scratchRefractionUnit, m), 0.0f);
  // The floors matter in small frames: a 0.12 % width is about 1.3 px of 1080 but 0.29 px of 240,
  // and is raised to 0.35.
  b.params_a = {runtime::finite_deg_to_rad(p.scratchAngle), clamp01(p.scratchDensity),
                std::max(cell_length_px(p.scratchLength, p.scratchLengthUnit, m), 1.0f),
                std::max(cell_length_px(p.scratchWidth, p.scratchWidthUnit, m), 0.35f)};
  // With dispersion 0.18 and refraction 3.456 px the third value is 0.18 x 3.456 x 0.85, about
  // 0.53 px; without refraction it is 0.
  b.params_b = {clamp01(p.scratchRoughness), refraction,
                clamp01(p.scratchDispersion) * refraction * 0.85f, clamp01(p.scratchSpecular)};
  b.params_c = {clamp01(p.scratchHaze), runtime::finite_deg_to_rad(p.scratchLightAngle),
                clamp01(p.scratchAmbient), runtime::seed_bits(p.seed)};
  b.params_d = {float(p.scratchTint[0]), float(p.scratchTint[1]), float(p.scratchTint[2]),
                float(p.scratchTint[3])};
  return b;
}

// Haze alone keeps the effect active. Without it, zero density is enough to skip, whatever the
// refraction; otherwise roughness, refraction and specular must all be near 0. Dispersion is not
// tested because it never exceeds 0.85 of the refraction.
bool scratched_glass_is_identity(const runtime::PerPixelParams& b) {
  return b.params_c.x <= 0.0001f &&
         (b.params_a.y <= 0.0001f ||
          (b.params_b.x <= 0.0001f && b.params_b.y <= 0.0001f && b.params_b.w <= 0.0001f));
}

std::expected<std::vector<uint8_t>, std::string> run_scratched_glass(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const ScratchedGlassParameters& p) {
  // Checked before the skip, so a buffer of the wrong size is reported even for an invisible
  // effect.
  if (auto ok = runtime::check_frame_size("Scratched Glass", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const auto block = scratched_glass_resident_params(p, width, height);
  if (width == 0 || height == 0 || scratched_glass_is_identity(block)) {
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
  }
  return run_cell_kernel("Scratched Glass", runtime::GpuFailurePolicy::requires_gpu, block, pixels,
                         width, height);
}

namespace {
// The record for a render at `render_scale`: lengths in pixels shrink with a reduced render.
void scratched_glass_follow_render_scale(ScratchedGlassParameters& p, float render_scale) {
  // All three lengths with a unit text are listed; a new one needs its line here, or in pixels it
  // would stay full size in a reduced render.
  runtime::scale_pixel_length(p.scratchLength, p.scratchLengthUnit, render_scale);
  runtime::scale_pixel_length(p.scratchWidth, p.scratchWidthUnit, render_scale);
  runtime::scale_pixel_length(p.scratchRefraction, p.scratchRefractionUnit, render_scale);
}
}  // namespace

std::expected<CpuArmResult, std::string> run_scratched_glass_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_scratched_glass_parameters, call.parameters,
                                       ParameterError::scratched_glass);
  if (!record) return std::unexpected(std::move(record.error()));
  scratched_glass_follow_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_scratched_glass(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the kernel's pass on the GPU-resident input (declining as the one-pass
// arms do).
ResidentResult run_scratched_glass_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_scratched_glass_parameters, call.parameters,
                                       ParameterError::scratched_glass);
  if (!record) return std::unexpected(std::move(record.error()));
  scratched_glass_follow_render_scale(*record, call.request.render_scale);
  // The builder borrows the local record, so it must not outlive this call.
  return run_block_program_resident(
      call, "glass_cells",
      [&](uint32_t w, uint32_t h) { return scratched_glass_resident_params(*record, w, h); },
      [](const runtime::PerPixelParams&) { return false; });
}

}  // namespace quorvane::effects
