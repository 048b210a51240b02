/*
 * Builds the risograph pass's parameter block and runs the GPU pass, either on a pixel frame or on
 * a layer buffer that is already resident. The block is made in two steps, the basic fields first
 * and the press fields on top, and both routes use the same packing. Each arm parses the record
 * and applies the render scale before packing, because packing resolves the lengths against the
 * frame size.
 */
#include "effects/risograph/risograph.h"

#include <algorithm>
#include <cmath>

#include "base/hex_color.h"
#include "effects/color_stops/gradient_lut.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"
#include "effects/shared/builtin_palettes.h"
#include "gpu/press/press_program.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

constexpr float kTwoPi = 6.2831855f;

using Rgb = std::array<float, 3>;

// The stops of a gradient palette: the custom ones for "custom" or an unknown name.
std::vector<gradient::GradientStop> palette_stops(const RisographParameters& p) {
  if (p.palette != "custom") {
    if (auto preset = gradient::gradient_preset_stops(p.palette)) return std::move(*preset);
  }
  std::vector<gradient::GradientStop> stops = gradient::resolve_color_stops(p.stops);
  if (stops.empty()) {  // no stops: black to white
    stops.push_back(gradient::GradientStop{0.0f, 0.0f, 0.0f, 0.0f});
    stops.push_back(gradient::GradientStop{1.0f, 1.0f, 1.0f, 1.0f});
  }
  return stops;
}

// Spreads `count` inks evenly from the first to the last colour. A built-in palette is tried first
// and gives its nearest entries; otherwise a gradient is sampled. A single ink sits at position 0,
// which also avoids dividing by count - 1 = 0.
std::vector<Rgb> ink_colours(const RisographParameters& p, uint32_t count) {
  std::vector<Rgb> inks;
  const auto position = [&](uint32_t i) {
    return count == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(count - 1);
  };
  if (auto palette = builtin_palette_by_id(p.palette); palette && !palette->empty()) {
    const size_t last = palette->size() - 1;
    for (uint32_t i = 0; i < count; ++i) {
      // With 5 entries, 3 inks take indices 0, 2 and 4. With 2 entries, 4 inks take 0, 0, 1 and 1,
      // so colours repeat when the palette is shorter than the count.
      const size_t index = std::min(last, static_cast<size_t>(std::round(position(i) * last)));
      const auto& c = (*palette)[index];
      inks.push_back({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f});
    }
    return inks;
  }
  const auto stops = palette_stops(p);
  for (uint32_t i = 0; i < count; ++i) {
    const auto c = gradient::sample_gradient(stops, position(i), 1.0f, gradient::kSpaceRgb);
    inks.push_back({rt::clamp01(c[0]), rt::clamp01(c[1]), rt::clamp01(c[2])});
  }
  return inks;
}

// Into [0, 360). An infinite turn has no angle: it rotates by nothing.
float wrap_degrees(float degrees) {
  if (!std::isfinite(degrees)) return 0.0f;
  float d = std::fmod(degrees, 360.0f);
  // fmod keeps the sign of its first operand, so -390 comes out as -30 and is lifted to 330.
  if (d < 0.0f) d += 360.0f;
  return d;
}

// Each step is reversible in wrapping 32-bit arithmetic, so different inputs never give the same
// result. Zero maps to zero.
uint32_t chaos_hash(uint32_t v) {
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return v;
}

}  // namespace

gpu::RisographParams risograph_params(const RisographParameters& p, uint32_t width,
                                      uint32_t height) {
  gpu::RisographParams b;
  b.width = width;
  b.height = height;
  // The reader accepts 0 and very large counts, while the block has four ink slots.
  b.color_count = std::clamp<uint32_t>(p.colorCount, 1, 4);
  b.halftone_on = p.halftone ? 1 : 0;
  const auto inks = ink_colours(p, b.color_count);
  // All four slots are written whatever the count; the ones past it are set to white.
  for (uint32_t i = 0; i < 4; ++i) {
    b.inks[i] = i < inks.size() ? std::array<float, 4>{inks[i][0], inks[i][1], inks[i][2], 0.0f}
                                : std::array<float, 4>{1.0f, 1.0f, 1.0f, 0.0f};
  }

  const float m = std::max(
      rt::resolve_percent_length(p.misregistration, p.misregistrationUnit, width, height), 0.0f);
  // Shifts for slots 1 to 3 in multiples of m. In the two directed layouts the first two are
  // opposite and one m long, and the third goes twice as far. Any other name, "random" included,
  // takes the last layout: three fixed directions of length m, the same on every run.
  std::array<std::array<float, 2>, 3> layout;
  if (p.misregistrationDirection == "horizontal") {
    layout = {{{1.0f, 0.0f}, {-1.0f, 0.0f}, {2.0f, 0.0f}}};
  } else if (p.misregistrationDirection == "diagonal") {
    layout = {{{0.70710677f, 0.70710677f}, {-0.70710677f, -0.70710677f}, {1.4142135f, 1.4142135f}}};
  } else {
    layout = {{{0.7648422f, 0.64421767f}, {-0.9364567f, -0.35078323f}, {0.4685165f, -0.88345474f}}};
  }
  // Only the fraction of the phase counts: 1.25 and -0.75 both become 0.25, a quarter turn.
  float phase = std::fmod(p.registrationPhase, 1.0f);
  if (phase < 0.0f) phase += 1.0f;
  const float turn = kTwoPi * phase;
  const float cs = std::cos(turn), sn = std::sin(turn);
  const float chaos = std::max(p.registrationChaos, 0.0f);
  // Wraps modulo 2^32. The factor is odd, so different seeds give different bases, and the salts
  // then give each of the three inks its own hash.
  const uint32_t base = p.registrationSeed * 0x9E3779B9u;
  constexpr uint32_t kSalts[3] = {0x85EBCA6Bu, 0x0BD794D6u, 0x91C35F41u};
  for (size_t k = 0; k < 3; ++k) {
    const float x = layout[k][0] * m, y = layout[k][1] * m;
    // Rotates the shift by the phase. With m = 4 and phase 0.25, (4, 0) becomes (0, 4) up to
    // rounding.
    std::array<float, 2> o = {x * cs - y * sn, x * sn + y * cs};
    if (chaos > 0.0f) {
      // Maps the hash to an angle within one turn. The added shift is m * chaos long, so chaos 0.5
      // moves an ink by half the misregistration, and a misregistration of 0 stays 0 whatever the
      // chaos.
      const float a = static_cast<float>(chaos_hash(base + kSalts[k])) / 4294967296.0f * kTwoPi;
      o[0] += m * chaos * std::cos(a);
      o[1] += m * chaos * std::sin(a);
    }
    b.offsets[k + 1] = o;
  }

  b.paper_grain = rt::clamp01(p.paperGrain);
  b.saturation = rt::clamp_range(p.saturation, 0.0f, 3.0f);
  // A small percentage on a small frame can resolve to less than a pixel, so the cell is held to
  // at least one.
  b.dot_size = std::max(rt::resolve_percent_length(p.dotSize, p.dotSizeUnit, width, height), 1.0f);
  const auto paper = base::parse_hex_color_rgba(p.paperColor);
  // The alpha of the parsed colour is dropped; the paper is opaque.
  b.paper_color = {paper[0], paper[1], paper[2], 1.0f};
  b.screen_angles = {rt::deg_to_rad(wrap_degrees(p.risoInk1Angle)),
                     rt::deg_to_rad(wrap_degrees(p.risoInk2Angle)),
                     rt::deg_to_rad(wrap_degrees(p.risoInk3Angle)),
                     rt::deg_to_rad(wrap_degrees(p.risoInk4Angle))};
  b.ink_density = rt::clamp_range(p.risoInkDensity, 0.0f, 1.25f);
  b.ink_spread = rt::clamp01(p.risoInkSpread);
  b.ink_texture = rt::clamp01(p.risoInkTexture);
  return b;
}

// Both the frame route and the resident route take their block from here, so a change to the
// packing reaches both.
gpu::RisographParams pack_risograph_print_params(const RisographParameters& p, uint32_t width,
                                                 uint32_t height, uint32_t quality_octaves) {
  gpu::RisographParams b = risograph_params(p, width, height);
  gpu::fill_press_fields(b, p, quality_octaves);
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_risograph(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const RisographParameters& p,
                                                               uint32_t quality_octaves) {
  // Comes before the length check, so a frame with a zero side succeeds with no bytes whatever
  // `pixels` holds.
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  if (pixels.size() != rt::frame_length(width, height)) {
    return std::unexpected(rt::size_mismatch_input("risograph", pixels.size(), width, height));
  }
  const auto block = pack_risograph_print_params(p, width, height, quality_octaves);
  // The callback borrows `block` by reference and is valid only while this call runs. A pipeline
  // error is passed on as the result's error text.
  return gpu::run_press_pass("risograph", pixels, width, height, rt::current_render_is_export(),
                             [&](const gpu::GpuContext& ctx, const gpu::LayerBuffer& in)
                                 -> std::expected<gpu::LayerBuffer, std::string> {
                               auto pipeline = gpu::shared_risograph_pipelines();
                               if (!pipeline) return std::unexpected(pipeline.error());
                               return gpu::encode_risograph_pass(**pipeline, ctx, block, in);
                             });
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h): the misregistration and the
// halftone cell.
void risograph_lengths_at_render_scale(RisographParameters& p, float render_scale) {
  rt::scale_pixel_length(p.misregistration, p.misregistrationUnit, render_scale);
  rt::scale_pixel_length(p.dotSize, p.dotSizeUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_risograph_arm(const CpuArmCall& call) {
  const float render_scale = call.request.render_scale;
  return planned_cpu_arm(call, parse_risograph_parameters, ParameterError::risograph,
                         "Risograph execution plan missing",
                         [render_scale](auto pixels, uint32_t w, uint32_t h, const auto& record,
                                        const EffectExecutionPlan& plan) {
                           // The record arrives const, so the render scale is applied to a copy.
                           // The plan's quality level becomes the octave count of the press
                           // fields.
                           RisographParameters scaled = record;
                           risograph_lengths_at_render_scale(scaled, render_scale);
                           return run_risograph(pixels, w, h, scaled, plan.quality_level);
                         });
}


// The resident arm: the pass on the resident input with an encoder of its own (declining as
// one_pass_input says).
ResidentResult run_risograph_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_risograph_parameters, call.parameters,
                                       ParameterError::risograph);
  if (!record) return std::unexpected(std::move(record.error()));
  risograph_lengths_at_render_scale(*record, call.request.render_scale);
  // Bad parameters are reported before a missing plan. Both are errors, whereas an input that
  // cannot be used as it stands only declines below.
  if (call.plan == nullptr) return std::unexpected(std::string("Risograph execution plan missing"));
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const uint32_t w = in->width, h = in->height;
  const gpu::LayerBuffer* buffer = in->buffer;
  const gpu::GpuContext& ctx = *in->context;
  auto pipelines = gpu::shared_risograph_pipelines();
  // Here a pipeline failure declines with not_resident and drops its text, unlike in
  // run_risograph, which returns it.
  if (!pipelines) return ResidentOutcome::not_resident();
  gpu::LayerBuffer out = gpu::encode_risograph_pass(
      **pipelines, ctx, pack_risograph_print_params(*record, w, h, call.plan->quality_level), *buffer);
  return one_pass_frame(std::move(out), *in);
}

}  // namespace quorvane::effects
