/*
 * Turns broken glass parameters into one kernel block and runs it on the GPU. Both arms parse
 * their own record, scale its pixel lengths and only then build the block, because the conversion
 * must see the scaled values. The identity test reads the finished block rather than the
 * parameters, so the limits applied while building it count, and both arms use that test to hand
 * the input back unchanged.
 */
#include "effects/broken_glass/broken_glass.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/units.h"
#include "effects/shatter/block_program_arm.h"
#include "effects/shatter/shatter.h"

namespace quorvane::effects {

namespace {

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}


}  // namespace

runtime::PerPixelParams broken_glass_resident_params(const BrokenGlassParameters& p, uint32_t width,
                                                     uint32_t height) {
  auto b = runtime::make_per_pixel_params(kBrokenGlassKernel, width, height);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float diagonal = std::sqrt(w * w + h * h), half_diag = 0.5f * diagonal;
  const float m = std::min(w, h);
  // At 1920x1080 half the diagonal is about 1101 px, so the default radius of 0.6 gives a cluster
  // of about 661 px.
  const float cluster = std::clamp(p.clusterRadius, 0.0f, 4.0f) * half_diag;
  const uint32_t n = std::min<uint32_t>(p.shardCount, 1000);
  // Cells shrink as shards are added: 70 shards at 1920x1080 give 0.92 * sqrt(2073600 / 70), about
  // 158 px, under the limit of 0.45 * 1080 = 486. Asking for three shards also keeps a count of 0
  // out of the division.
  const float cell =
      p.shardCount >= 3 && cluster > 1.0f
          ? std::max(2.0f, std::min(0.92f * std::sqrt(w * h / static_cast<float>(n)), 0.45f * m))
          : std::max(m, 2.0f);
  // An endless length or angle (1e39 in a project reads as infinity) reaches the kernel as the
  // farthest finite length or as no turn, so the shards stay numbers instead of one flat colour.
  const auto px = [](float v, const std::string& unit, float base) {
    // A negative length ends as zero, which the gap mode and the identity test read as absent.
    return std::max(runtime::held_length_px(cell_length_px(v, unit, base)), 0.0f);
  };
  const float gap = px(p.shardGap, p.shardGapUnit, m);
  // The impact point may lie up to half a frame outside the image; the factor w - 1 puts 1.0 on
  // the last pixel column.
  b.params_a = {std::clamp(p.impactX, -0.5f, 1.5f) * (w - 1.0f),
                std::clamp(p.impactY, -0.5f, 1.5f) * (h - 1.0f), cluster,
                std::clamp(p.radialLength, 0.05f, 3.0f) * half_diag};
  b.params_b = {cell, clamp01(p.radialBias),
                static_cast<float>(std::min<uint32_t>(p.radialCount, 16)),
                runtime::seed_bits(p.seed)};
  b.params_c = {px(p.crackThickness, p.crackThicknessUnit, m),
                px(p.minThickness, p.minThicknessUnit, m), px(p.shadowWidth, p.shadowWidthUnit, m),
                gap};
  b.params_d = {px(p.shardDisplacement, p.shardDisplacementUnit, m),
                runtime::finite_deg_to_rad(p.shardRotation), clamp01(p.shardRelief),
                clamp01(p.shardSpecular)};
  // The colour's own alpha byte is dropped; the fourth slot carries an intensity or the gap mode
  // instead.
  const auto rgb = [](const std::array<uint8_t, 4>& c, float last) {
    return runtime::Vec4f{float(c[0]), float(c[1]), float(c[2]), last};
  };
  b.params_e = rgb(p.highlightColor, clamp01(p.highlightIntensity));
  b.params_f = rgb(p.shadowColor, clamp01(p.shadowIntensity));
  // Without a gap the mode is 0 whatever `gapFill` says; with one, an unlisted name such as "none"
  // gives 1. The negated test also sends a NaN gap to 0.
  const float mode = !(gap > 0.0f)                                             ? 0.0f
                     : p.gapFill == "color"                                    ? 2.0f
                     : p.gapFill == "crackColor" || p.gapFill == "crack_color" ? 3.0f
                                                                               : 1.0f;
  b.params_g = rgb(p.gapColor, mode);
  b.params_h = {px(p.radialJaggedness, p.radialJaggednessUnit, diagonal), clamp01(p.crackTexture),
                std::max(p.crackTextureFreq, 0.0001f),
                runtime::finite_deg_to_rad(p.shardLightAngle)};
  // The falloff is held to at least 1 px: 0.001 of a 500 px half diagonal would be 0.5. The capped
  // shard count travels along because the identity test needs it.
  b.params_i = {std::max(std::max(p.thicknessFalloff, 0.001f) * half_diag, 1.0f),
                static_cast<float>(n), 0.0f, 0.0f};
  return b;
}

bool broken_glass_is_identity(const runtime::PerPixelParams& b) {
  // The same two conditions choose the shard cell size when the block is built, so keep them in
  // step.
  const bool shards = b.params_i.y >= 3.0f && b.params_a.z > 1.0f;
  const bool radials = b.params_b.z >= 1.0f && b.params_a.w > 1.0f;
  if (!shards && !radials) return true;
  // The rotation may be negative, hence its absolute value; the other three were floored at zero
  // when the block was built.
  const bool moves = b.params_d.x > 0.001f || std::abs(b.params_d.y) > 0.001f ||
                     b.params_d.z > 0.001f || b.params_c.w > 0.001f;
  const bool lines = std::max(b.params_c.x, b.params_c.y) > 0.001f &&
                     (b.params_f.w > 0.001f || b.params_e.w > 0.001f);
  return !moves && !lines;
}

std::expected<std::vector<uint8_t>, std::string> run_broken_glass(std::span<const uint8_t> pixels,
                                                                  uint32_t width, uint32_t height,
                                                                  const BrokenGlassParameters& p) {
  if (auto ok = runtime::check_frame_size("Broken Glass", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  std::vector<uint8_t> copy(pixels.begin(), pixels.end());
  // Empty frames, and below them blocks that draw nothing, return the copy before any GPU work, so
  // they succeed without an adapter.
  if (width == 0 || height == 0) return copy;
  const auto block = broken_glass_resident_params(p, width, height);
  if (broken_glass_is_identity(block)) return copy;
  return run_cell_kernel("Broken Glass", runtime::GpuFailurePolicy::requires_gpu, block, pixels,
                         width, height);
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h).
void broken_glass_lengths_at_render_scale(BrokenGlassParameters& p, float render_scale) {
  // A length with a unit field belongs in this list, or it would keep its full size in pixels at a
  // reduced render scale. The cluster radius and radial length are fractions of the diagonal and
  // follow the frame by themselves.
  runtime::scale_pixel_length(p.radialJaggedness, p.radialJaggednessUnit, render_scale);
  runtime::scale_pixel_length(p.crackThickness, p.crackThicknessUnit, render_scale);
  runtime::scale_pixel_length(p.minThickness, p.minThicknessUnit, render_scale);
  runtime::scale_pixel_length(p.shadowWidth, p.shadowWidthUnit, render_scale);
  runtime::scale_pixel_length(p.shardDisplacement, p.shardDisplacementUnit, render_scale);
  runtime::scale_pixel_length(p.shardGap, p.shardGapUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_broken_glass_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_broken_glass_parameters, call.parameters,
                                       ParameterError::broken_glass);
  if (!record) return std::unexpected(std::move(record.error()));
  broken_glass_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_broken_glass(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the kernel's pass on the GPU-resident input (declining as the one-pass
// arms do), the input handed back when the shards draw nothing.
ResidentResult run_broken_glass_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_broken_glass_parameters, call.parameters,
                                       ParameterError::broken_glass);
  if (!record) return std::unexpected(std::move(record.error()));
  broken_glass_lengths_at_render_scale(*record, call.request.render_scale);
  // The builder borrows the local record by reference, so it must not be kept beyond this call.
  return run_block_program_resident(
      call, "glass_cells",
      [&](uint32_t w, uint32_t h) { return broken_glass_resident_params(*record, w, h); },
      [](const runtime::PerPixelParams& b) { return broken_glass_is_identity(b); });
}

}  // namespace quorvane::effects
