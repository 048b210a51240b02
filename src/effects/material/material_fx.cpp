/*
 * Turns a parsed parameter record into the block of values the GPU kernel reads, then runs that
 * kernel on a frame in memory or hands the block builder to the resident program. Both arms keep
 * one order: parse, rescale pixel lengths, overwrite `effectType` with the dispatched kind, build
 * the block. The builder picks the finish from `effectType`, so the overwrite has to come before
 * it. No state survives a call.
 */
#include "effects/material/material_fx.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_support.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/units.h"
#include "effects/shatter/block_program_arm.h"
#include "effects/shatter/shatter.h"
#include "gpu/material/material_surfaces_pass.h"

namespace quorvane::effects {

namespace {

constexpr std::string_view kLabel = "Material FX";

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// Channels stay on the 0-255 scale: the default chrome tint becomes (210, 225, 255, 255).
runtime::Vec4f bytes(const std::array<uint8_t, 4>& c) {
  return {float(c[0]), float(c[1]), float(c[2]), float(c[3])};
}

// The fractional part in 0..1 (negative values wrap); 0 for a value that is not finite.
float turns_fraction(float v) {
  if (!std::isfinite(v)) return 0.0f;
  // floor rounds down, so -0.25 gives -0.25 - (-1) = 0.75.
  const float f = v - std::floor(v);
  // A tiny negative such as -1e-9 rounds to exactly 1 after the subtraction; it wraps to 0 to keep
  // the result below 1.
  return f >= 1.0f ? 0.0f : f;
}

// A shift in turns as given; one that is not finite has no fraction and counts as 0.
float finite_turns(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

// Copies nine consecutive vectors starting at `params_a`, so the identity test depends on their
// order and on their lying back to back in the block.
bool draws_nothing(const runtime::PerPixelParams& block) {
  PerPixelPayload payload;
  static_assert(sizeof(payload) == 9 * sizeof(runtime::Vec4f));
  std::memcpy(payload.data(), &block.params_a, sizeof(payload));
  return material_fx_is_identity(payload);
}

}  // namespace

uint32_t material_fx_mode(std::string_view t) {
  if (t == "liquid_chrome" || t == "molten_metal") return 1;
  if (t == "topographic_relief" || t == "height_map_ink") return 2;
  if (t == "neon_tube_bloom") return 3;
  return 0;
}

runtime::PerPixelParams liquid_chrome_resident_params(const MaterialFxParameters& p,
                                                      uint32_t width, uint32_t height) {
  auto b = runtime::make_per_pixel_params(kMaterialFxKernel, width, height);
  const float m = static_cast<float>(std::min(width, height));
  const auto px = [m](float v, const std::string& unit, float least) {
    // The floor applies after the unit is resolved: a contour width of 0.08 percent is 0.864 px on
    // a 1080 px shorter side, but 0.04 px on 50 px, raised to 0.05.
    return runtime::held_length_px(std::max(cell_length_px(v, unit, m), least));
  };
  const uint32_t mode = material_fx_mode(p.effectType);
  float scale = 0;
  switch (mode) {
    case 1:
      scale = px(p.chromeScale, p.chromeScaleUnit, 2.0f);
      // The first slot is an angle for foil and relief, and 0 for chrome and neon.
      b.params_b = {0.0f, std::clamp(p.chromeReflectivity, 0.0f, 1.5f),
                    px(p.chromeWarp, p.chromeWarpUnit, 0.0f), std::clamp(p.chromeContrast, 0.2f, 3.0f)};
      // Flow drops whole turns, 1.25 becoming 0.25, while the foil and neon shifts keep theirs.
      b.params_c = {clamp01(p.chromeSmoothness), turns_fraction(p.chromeFlow), 0.0f, 0.0f};
      b.params_d = bytes(p.chromeTint);
      break;
    case 2:
      scale = px(p.topoSpacing, p.topoSpacingUnit, 1.0f);
      b.params_b = {runtime::finite_deg_to_rad(p.topoLightAngle),
                    std::clamp(p.topoHeight, 0.0f, 2.0f), clamp01(p.topoInk),
                    px(p.topoContourWidth, p.topoContourWidthUnit, 0.05f)};
      // Relief also receives the shorter side itself, at least 1 even for an empty frame.
      b.params_c = {clamp01(p.topoPosterize), std::max(m, 1.0f), 0.0f, 0.0f};
      b.params_d = bytes(p.topoTint);
      break;
    case 3:
      scale = px(p.neonRadius, p.neonRadiusUnit, 1.0f);
      b.params_b = {0.0f, std::clamp(p.neonIntensity, 0.0f, 3.0f), clamp01(p.neonThreshold),
                    px(p.neonDistortion, p.neonDistortionUnit, 0.0f)};
      // The tube width is limited after render scaling, so a 2 px width scaled by 0.1 is held at
      // 0.25.
      b.params_c = {finite_turns(p.neonHueShift), std::clamp(p.neonEdgeWidth, 0.25f, 12.0f), 0.0f,
                    0.0f};
      b.params_d = bytes(p.neonColor);
      break;
    default:
      scale = px(p.hologramScale, p.hologramScaleUnit, 2.0f);
      b.params_b = {runtime::finite_deg_to_rad(p.hologramAngle),
                    std::clamp(p.hologramIntensity, 0.0f, 2.0f), finite_turns(p.hologramShift),
                    clamp01(p.hologramSaturation)};
      b.params_c = {clamp01(p.hologramGrain), 0.0f, 0.0f, 0.0f};
      // The record has no foil tint, so white fills the colour slot.
      b.params_d = {255.0f, 255.0f, 255.0f, 255.0f};
      break;
  }
  // Written last because each case sets `scale`. The seed travels as bits since a float cannot
  // hold every 32-bit integer: 16777217 would become 16777216.
  b.params_a = {static_cast<float>(mode), 1.0f, scale, runtime::seed_bits(p.seed)};
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_liquid_chrome(std::span<const uint8_t> pixels,
                                                                   uint32_t width, uint32_t height,
                                                                   const MaterialFxParameters& p) {
  // Runs before the early exit, so a frame failing this check is an error even when nothing would
  // be drawn.
  if (auto ok = runtime::check_frame_size(kLabel, pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const auto block = liquid_chrome_resident_params(p, width, height);
  // Empty frames and identity settings return a copy and succeed without a GPU.
  if (width == 0 || height == 0 || draws_nothing(block)) {
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
  }
  // The cast copies raw bytes, so both structs must also keep the same field order.
  static_assert(sizeof(gpu::PerPixelParams) == sizeof(runtime::PerPixelParams));
  auto out = gpu::run_material_fx_kernel(std::bit_cast<gpu::PerPixelParams>(block), pixels);
  if (!out) return std::unexpected(runtime::requires_gpu_message(kLabel, out.error()));
  return out;
}

namespace {
// The record for a render at `render_scale`: lengths in pixels shrink with a reduced render,
// the tube width (always pixels) among them.
void material_fx_follow_render_scale(MaterialFxParameters& p, float render_scale) {
  // Percent sizes already follow the smaller frame, hence the unit passed with each value. Scaling
  // edits the record in place and must happen once.
  runtime::scale_pixel_length(p.hologramScale, p.hologramScaleUnit, render_scale);
  runtime::scale_pixel_length(p.chromeScale, p.chromeScaleUnit, render_scale);
  runtime::scale_pixel_length(p.chromeWarp, p.chromeWarpUnit, render_scale);
  runtime::scale_pixel_length(p.topoSpacing, p.topoSpacingUnit, render_scale);
  runtime::scale_pixel_length(p.topoContourWidth, p.topoContourWidthUnit, render_scale);
  runtime::scale_pixel_length(p.neonRadius, p.neonRadiusUnit, render_scale);
  runtime::scale_pixel_length(p.neonDistortion, p.neonDistortionUnit, render_scale);
  p.neonEdgeWidth *= runtime::pixel_length_factor(render_scale);
}
}  // namespace

std::expected<CpuArmResult, std::string> run_material_fx_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_material_fx_parameters, call.parameters,
                                       ParameterError::material_fx);
  if (!record) return std::unexpected(std::move(record.error()));
  material_fx_follow_render_scale(*record, call.request.render_scale);
  record->effectType = std::string(call.kind);
  const DispatchRequest& r = call.request;
  auto out = run_liquid_chrome(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

ResidentResult run_material_fx_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_material_fx_parameters, call.parameters,
                                       ParameterError::material_fx);
  if (!record) return std::unexpected(std::move(record.error()));
  material_fx_follow_render_scale(*record, call.request.render_scale);
  record->effectType = std::string(call.kind);
  // The block is built from the size passed to the lambda, which holds `record` by reference and
  // must not outlive this call.
  return run_block_program_resident(
      call, "material_fx",
      [&](uint32_t w, uint32_t h) { return liquid_chrome_resident_params(*record, w, h); },
      draws_nothing);
}

}  // namespace quorvane::effects
