/*
 * Draws reeded glass by packing the record into one parameter block for a GPU kernel. The CPU arm
 * goes through run_reeded_glass, which checks the frame and returns pixels; the resident arm
 * passes the same block builder to the block program runner. Both arms scale pixel lengths for the
 * render first, since the builder turns lengths into final pixels.
 */
#include "effects/glass/reeded_glass.h"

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

runtime::PerPixelParams reeded_glass_resident_params(const ReededGlassParameters& p, uint32_t width,
                                                     uint32_t height) {
  auto b = runtime::make_per_pixel_params(kReededGlassKernel, width, height);
  const float m = static_cast<float>(std::min(width, height));
  // Texts match exactly and anything unknown falls back to 0, so "Round" with a capital draws the
  // cylindrical profile.
  const float profile = p.profile == "round" ? 1.0f : p.profile == "sawtooth" ? 2.0f : 0.0f;
  const float mode = p.surfaceMode == "lenticular" ? 1.0f : p.surfaceMode == "grid" ? 2.0f : 0.0f;
  const float light = runtime::finite_deg_to_rad(p.surfaceLightAngle);
  // The amount keeps its sign because a negative one displaces the other way, while the reed width
  // is held at 1 px or more: 2 % of a 40 px side is 0.8 px and becomes 1.
  b.params_a = {cell_length_px(p.amount, p.amountUnit, m), runtime::finite_deg_to_rad(p.angle),
                std::max(cell_length_px(p.reedWidth, p.reedWidthUnit, m), 1.0f), profile};
  // The light travels as a direction rather than an angle: 135 degrees becomes about (-0.71,
  // 0.71).
  b.params_b = {clamp01(p.dispersion), clamp01(p.surfaceDepth), std::cos(light), std::sin(light)};
  b.params_c = {clamp01(p.surfaceSpecular), mode, clamp01(p.surfaceAmbient),
                clamp01(p.surfaceRidgeSharpness)};
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_reeded_glass(std::span<const uint8_t> pixels,
                                                                  uint32_t width, uint32_t height,
                                                                  const ReededGlassParameters& p) {
  if (auto ok = runtime::check_frame_size("Reeded glass", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Only an empty frame skips the kernel; an amount of 0 is still dispatched.
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  return run_cell_kernel("Reeded glass", runtime::GpuFailurePolicy::dispatch,
                         reeded_glass_resident_params(p, width, height), pixels, width, height);
}

namespace {
// The record for a render at `render_scale`: lengths in pixels shrink with a reduced render.
void reeded_glass_follow_render_scale(ReededGlassParameters& p, float render_scale) {
  // Width and displacement have to shrink together, or pixel-sized reeds would bend the image by a
  // different share of their width in a reduced render.
  runtime::scale_pixel_length(p.reedWidth, p.reedWidthUnit, render_scale);
  runtime::scale_pixel_length(p.amount, p.amountUnit, render_scale);
}
}  // namespace

std::expected<CpuArmResult, std::string> run_reeded_glass_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_reeded_glass_parameters, call.parameters,
                                       ParameterError::reeded_glass);
  if (!record) return std::unexpected(std::move(record.error()));
  reeded_glass_follow_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_reeded_glass(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the kernel's pass on the GPU-resident input (declining as the one-pass
// arms do).
ResidentResult run_reeded_glass_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_reeded_glass_parameters, call.parameters,
                                       ParameterError::reeded_glass);
  if (!record) return std::unexpected(std::move(record.error()));
  reeded_glass_follow_render_scale(*record, call.request.render_scale);
  // The identity test answers false for every block, in line with run_reeded_glass, which has no
  // skip for a weak effect either.
  return run_block_program_resident(
      call, "glass_cells",
      [&](uint32_t w, uint32_t h) { return reeded_glass_resident_params(*record, w, h); },
      [](const runtime::PerPixelParams&) { return false; });
}

}  // namespace quorvane::effects
