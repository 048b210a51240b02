#include "effects/paper_rip/paper_rip.h"

#include <algorithm>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/mosaic/tile_relief_runner.h"
#include "effects/runtime/far_length.h"
#include "effects/runtime/units.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {
rt::Vec4f colour_lanes(const std::array<uint8_t, 4>& c) {
  return {float(c[0]), float(c[1]), float(c[2]), float(c[3])};
}
}  // namespace

runtime::PerPixelParams paper_rip_resident_params(const PaperRipParameters& p, uint32_t width,
                                                  uint32_t height) {
  auto b = rt::make_per_pixel_params(kPaperRipKernel, width, height);
  auto px = [&](float v, const std::string& unit) {
    return rt::resolve_percent_length(v, unit, width, height);
  };
  const float jaggedness = px(p.jaggedness, p.jaggednessUnit);
  const float micro = px(p.microJitter, p.microJitterUnit);
  const float fibre_width = std::max(px(p.fiberWidth, p.fiberWidthUnit), 0.0f);
  const float darken_width = std::max(px(p.edgeDarkenWidth, p.edgeDarkenWidthUnit), 0.0f);
  const float relief = std::clamp(p.foldRelief, 0.0f, 1.0f);
  // An infinite angle (1e39 in a project) has no direction and counts as 0: its cosine is not
  // a number, which tore the whole frame away (the tear line) or unlit the fold (the light).
  // An endless frequency of the tear line or of the fibres (or one whose product with a
  // distance overflows) is held to kFarLengthPx cycles a pixel, far past any pattern the noise
  // can show: at infinity the line through the centre (0 x infinity) was not a number, which
  // tore the whole frame away or drew a row of fibres of no colour.
  b.params_a = {std::clamp(p.position, 0.0f, 1.0f), rt::finite_deg_to_rad(p.angle),
                rt::held_length_px(p.frequency), p.keepSide == "below" ? 1.0f : 0.0f};
  b.params_b = {jaggedness, micro, fibre_width, std::clamp(p.fiberDensity, 0.0f, 1.0f)};
  b.params_c = {rt::held_length_px(p.fiberFreq), std::clamp(p.edgeDarkenStrength, 0.0f, 1.0f),
                darken_width, rt::seed_bits(p.seed)};
  b.params_d = colour_lanes(p.fiberColor);
  b.params_e = colour_lanes(p.backingColor);
  b.params_f = {relief, rt::finite_deg_to_rad(p.foldLightAngle),
                std::clamp(p.foldSpecular, 0.0f, 1.0f), 0.0f};
  QV_TRACE("trossenik::paper_rip", "resolved spatial units", {"jaggedness_px", jaggedness},
           {"micro_jitter_px", micro}, {"fiber_width", fibre_width},
           {"darken_width", darken_width}, {"fold_relief", relief});
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_paper_rip(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const PaperRipParameters& p) {
  if (auto ok = rt::check_frame_size("Paper Rip", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return run_tile_relief("Paper Rip", pixels, width, height,
                         paper_rip_resident_params(p, width, height));
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h): the jagged edge, its jitter,
// the fibre border and the darkened band; and the frequencies of the tear line and of the
// fibres, which are per pixel, grow as the render shrinks.
void paper_rip_lengths_at_render_scale(PaperRipParameters& p, float render_scale) {
  rt::scale_pixel_length(p.jaggedness, p.jaggednessUnit, render_scale);
  rt::scale_pixel_length(p.microJitter, p.microJitterUnit, render_scale);
  rt::scale_pixel_length(p.fiberWidth, p.fiberWidthUnit, render_scale);
  rt::scale_pixel_length(p.edgeDarkenWidth, p.edgeDarkenWidthUnit, render_scale);
  const float f = rt::pixel_length_factor(render_scale);
  if (f > 0.0f) {
    p.frequency /= f;
    p.fiberFreq /= f;
  }
}

}  // namespace

std::expected<CpuArmResult, std::string> run_paper_rip_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_paper_rip_parameters, call.parameters,
                                       ParameterError::paper_rip);
  if (!record) return std::unexpected(std::move(record.error()));
  paper_rip_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_paper_rip(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

ResidentResult run_paper_rip_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_paper_rip_parameters, call.parameters,
                                       ParameterError::paper_rip);
  if (!record) return std::unexpected(std::move(record.error()));
  paper_rip_lengths_at_render_scale(*record, call.request.render_scale);
  return run_tile_relief_resident(
      call, [&](uint32_t w, uint32_t h) { return paper_rip_resident_params(*record, w, h); });
}

}  // namespace quorvane::effects
