/*
 * Prepares the 3D shatter block and runs its GPU kernel, either on CPU bytes or on a GPU-resident
 * input. Both arms parse the record, scale its pixel lengths and build the block with
 * shatter_3d_resident_params, so the two paths share the same limits. shatter_3d_is_identity then
 * lets a render with practically no progress skip the kernel on the CPU-byte path, and is handed
 * to the resident helper for the same question.
 */
#include "effects/shatter3d/shatter3d.h"

#include <algorithm>
#include <bit>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/units.h"
#include "effects/shatter/block_program_arm.h"
#include "effects/shatter/shatter.h"
#include "gpu/shatter3d/shatter3d_pass.h"

namespace quorvane::effects {

namespace {
constexpr std::string_view kLabel = "3D Shatter";

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}
}  // namespace

runtime::PerPixelParams shatter_3d_resident_params(const Shatter3dParameters& p, uint32_t width,
                                                   uint32_t height) {
  auto b = runtime::make_per_pixel_params(kShatter3dKernel, width, height);
  const float m = static_cast<float>(std::min(width, height));
  // An endless length or angle (1e39 in a project reads as infinity) reaches the kernel as the
  // farthest finite length or as no turn, so the shards stay numbers instead of turning black.
  const auto px = [m](float v, const std::string& unit) {
    // Spread, gravity, gap and bevel cannot go negative: a value below 0 counts as 0.
    return std::max(runtime::held_length_px(cell_length_px(v, unit, m)), 0.0f);
  };
  // Shards have a floor of 2 px, whatever the unit.
  const float size =
      std::max(runtime::held_length_px(cell_length_px(p.shardSize, p.shardSizeUnit, m)), 2.0f);
  const float bevel = px(p.bevel, p.bevelUnit);
  // Origin fractions span the first to the last pixel index: 0.5 in a 1920 px wide frame gives
  // 959.5.
  b.params_a = {clamp01(p.progress), clamp01(p.originX) * (static_cast<float>(width) - 1.0f),
                clamp01(p.originY) * (static_cast<float>(height) - 1.0f), size};
  b.params_b = {clamp01(p.shardJitter), px(p.spread, p.spreadUnit), px(p.gravity, p.gravityUnit),
                runtime::finite_deg_to_rad(p.spin)};
  b.params_c = {clamp01(p.tilt), clamp01(p.depth), px(p.gap, p.gapUnit), bevel};
  // Dispersion grows with the resolved shard size and bevel, so both must be computed first. Size
  // 100, bevel 8 and dispersion 0.4 give (6.5 + 6) x 0.4 = 5 px.
  b.params_d = {clamp01(p.specular), clamp01(p.ambient), clamp01(p.crackStrength),
                (0.065f * size + 0.75f * bevel) * clamp01(p.dispersion)};
  b.params_e = {runtime::seed_bits(p.seed), runtime::finite_deg_to_rad(p.lightAngle), 0.0f, 0.0f};
  return b;
}

// Tests the clamped progress in the block, so a negative progress in the record also counts as
// whole.
bool shatter_3d_is_identity(const runtime::PerPixelParams& block) {
  return block.params_a.x <= 0.0001f;
}

std::expected<std::vector<uint8_t>, std::string> run_shatter_3d(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const Shatter3dParameters& p) {
  if (auto ok = runtime::check_frame_size(kLabel, pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const auto block = shatter_3d_resident_params(p, width, height);
  // Answered before the GPU is touched, so an unbroken or empty frame returns a copy of its input
  // even where no adapter exists.
  if (width == 0 || height == 0 || shatter_3d_is_identity(block)) {
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
  }
  static_assert(sizeof(gpu::PerPixelParams) == sizeof(runtime::PerPixelParams));
  // The bit cast relies on both block structs having the same field layout, not just the same
  // size.
  auto out = gpu::run_shatter3d_kernel(std::bit_cast<gpu::PerPixelParams>(block), pixels);
  if (!out) return std::unexpected(runtime::requires_gpu_message(kLabel, out.error()));
  return out;
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h).
void shatter3d_lengths_at_render_scale(Shatter3dParameters& p, float render_scale) {
  // Each length with a unit needs a line here, or a reduced render would show it too large. Angles
  // and 0..1 fractions do not depend on resolution.
  runtime::scale_pixel_length(p.shardSize, p.shardSizeUnit, render_scale);
  runtime::scale_pixel_length(p.spread, p.spreadUnit, render_scale);
  runtime::scale_pixel_length(p.gravity, p.gravityUnit, render_scale);
  runtime::scale_pixel_length(p.gap, p.gapUnit, render_scale);
  runtime::scale_pixel_length(p.bevel, p.bevelUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_shatter_3d_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_shatter3d_parameters, call.parameters,
                                       ParameterError::three_d_shatter);
  if (!record) return std::unexpected(std::move(record.error()));
  // Scaling edits the parsed record in place, so it must run exactly once and before the block is
  // built.
  shatter3d_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_shatter_3d(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

ResidentResult run_shatter_3d_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_shatter3d_parameters, call.parameters,
                                       ParameterError::three_d_shatter);
  if (!record) return std::unexpected(std::move(record.error()));
  shatter3d_lengths_at_render_scale(*record, call.request.render_scale);
  // The block is built from the width and height the helper passes in. The lambda holds the record
  // by reference, so it must not be used after this function returns.
  return run_block_program_resident(
      call, "shatter3d",
      [&](uint32_t w, uint32_t h) { return shatter_3d_resident_params(*record, w, h); },
      shatter_3d_is_identity);
}

}  // namespace quorvane::effects
