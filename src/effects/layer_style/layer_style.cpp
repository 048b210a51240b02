/*
 * Turns stroke, glow and drop shadow settings into a coverage mask and lays one solid colour
 * through it, over or behind the layer. On the CPU path the frame's alpha goes through
 * `style_mask`, and the result is composited onto a copy of the frame. `layer_style_gpu_plan`
 * resolves the same settings into radii, offsets and colour without touching pixels. Both paths
 * share the length, offset and colour helpers but branch on type and position separately, so a
 * change to one set of branches needs its twin in the other.
 */
#include "effects/layer_style/layer_style.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace quorvane::effects {

namespace {

// The code points of a UTF-8 text, at most `limit` of them; a byte that does not start a
// sequence counts as one character of its own.
std::vector<uint32_t> leading_code_points(std::string_view text, size_t limit) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < text.size() && out.size() < limit) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length and continuation bytes are not checked, so a
    // two-byte letter followed by "12345" counts as six characters, not seven.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is shortened, which keeps `i` from passing
    // `text.size()`.
    len = std::min(len, text.size() - i);
    // Only ASCII code points can be hexadecimal digits; the rest only need to be counted.
    out.push_back(len == 1 ? b : 0x80);
    i += len;
  }
  return out;
}

int hex_digit(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// One pair as a hexadecimal byte: "+f" reads as 15, anything unreadable as 0.
uint8_t hex_pair(uint32_t first, uint32_t second) {
  // The second character must be a digit even after a plus sign, so "f+" gives 0 while "7f" gives
  // 7 * 16 + 15 = 127.
  const int lo = hex_digit(second);
  if (lo < 0) return 0;
  if (first == '+') return static_cast<uint8_t>(lo);
  const int hi = hex_digit(first);
  return hi < 0 ? 0 : static_cast<uint8_t>(hi * 16 + lo);
}

// round(v) of a double offset, clamped to the signed 32-bit range; NaN gives 0.
int32_t clamped_offset(double v) {
  // NaN fails both range tests below and would reach the integer cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(r);
}

// Builds the coverage of the style alone, before colour and opacity. `caster` replaces the alpha
// for a drop shadow only; strokes and glows ignore it.
std::expected<MaskBuffer, std::string> style_mask(const MaskBuffer& alpha, uint32_t width,
                                                  uint32_t height, float scale,
                                                  const LayerStyleParameters& p,
                                                  const MaskBuffer* caster) {
  auto length = [&](double v, const std::string& unit) {
    return layer_style_length(v, unit, width, height, scale);
  };
  auto run = [](const MaskBuffer& m, std::initializer_list<MaskOp> ops) {
    return run_mask_pipeline(m, std::span<const MaskOp>(ops.begin(), ops.size()));
  };
  const std::string& type = p.effectType;
  if (type == "stroke") {
    const uint64_t n = length(p.strokeWidth, p.strokeWidthUnit);
    if (p.strokePosition == "inside") return subtract_masks(alpha, run(alpha, {MaskErode{n}}));
    if (p.strokePosition == "center") {
      // `t` is the reach on each side of the edge: a width of 5 gives 2 outwards and 2 inwards,
      // and a width of 1 or 0 still gives 1.
      const uint64_t t = std::max<uint64_t>(n / 2, 1);
      return subtract_masks(run(alpha, {MaskDilate{t}}), run(alpha, {MaskErode{t}}));
    }
    return subtract_masks(run(alpha, {MaskDilate{n}}), alpha);
  }
  if (type == "outer_glow" || type == "drop_shadow") {
    const bool glow = type == "outer_glow";
    const uint64_t grow = glow ? length(p.glowSpread, p.glowSpreadUnit) : length(p.spread, p.spreadUnit);
    const uint64_t blur = length(p.blurRadius, p.blurRadiusUnit);
    std::vector<MaskOp> steps;
    if (!glow) {
      const double side = std::min(width, height);
      // Offsets are fractions of the shorter side, not percentages: 0.05 on a 400x300 frame moves
      // the shadow 15 pixels. The render scale plays no part.
      steps.push_back(MaskOffset{clamped_offset(p.offsetX * side), clamped_offset(p.offsetY * side)});
    }
    if (grow > 0) steps.push_back(MaskDilate{grow});
    if (blur > 0) steps.push_back(MaskBoxBlur{blur, 2});
    if (glow) return subtract_masks(run_mask_pipeline(alpha, steps), alpha);
    // The layer covers its own shadow: no difference is taken.
    return run_mask_pipeline(caster != nullptr ? *caster : alpha, steps);
  }
  return std::unexpected("Unknown layer style sub-type: " + type);
}

}  // namespace

std::array<uint8_t, 3> parse_hex_rgb_lenient(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // "#ff8000" gives 255, 128, 0; the short form "#fff" leaves three characters and so gives black.
  const auto c = leading_code_points(text, 6);
  if (c.size() < 6) return {0, 0, 0};
  return {hex_pair(c[0], c[1]), hex_pair(c[2], c[3]), hex_pair(c[4], c[5])};
}

uint64_t layer_style_length(double value, std::string_view unit, uint32_t width, uint32_t height,
                            float render_scale) {
  // Percent lengths ignore the render scale because they already follow the frame size: 2% of
  // 1920x1080 is 21.6, so 22 pixels. A plain 3 at scale 0.5 is 1.5, so 2.
  const double px = unit == "%" || unit == "percent"
                        ? value * std::min(width, height) / 100.0
                        : value * (render_scale > 0.0f ? static_cast<double>(render_scale) : 0.0);
  const double r = std::round(px);
  // Written as a negated comparison so that NaN also ends here.
  if (!(r > 0.0)) return 0;
  // The literal rounds to 2^64 as a double, so every value that passes this test fits the cast
  // below.
  if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

std::expected<std::vector<uint8_t>, std::string> composite_layer_style_mask(
    std::span<const uint8_t> frame, uint32_t width, uint32_t height, float render_scale,
    const LayerStyleParameters& p, const MaskBuffer* caster) {
  auto alpha = mask_from_alpha(frame, width, height);
  if (!alpha) return std::unexpected(std::move(alpha.error()));
  auto style = style_mask(*alpha, width, height, render_scale, p, caster);
  if (!style) return std::unexpected(std::move(style.error()));

  const auto [r, g, b] = parse_hex_rgb_lenient(p.color);
  // `std::clamp` would hand NaN back unchanged, so it is replaced first and draws with zero
  // opacity.
  const float opacity = static_cast<float>(std::clamp(std::isnan(p.opacity) ? 0.0 : p.opacity, 0.0, 1.0));
  const auto placement = p.effectType == "stroke" && p.strokePosition != "outside"
                             ? SolidPlacement::over_source
                             : SolidPlacement::behind_source;

  const uint64_t pixels = uint64_t{width} * height;
  // The product of two 32-bit sizes fits 64 bits, but four times it may not; this must precede the
  // `pixels * 4` below.
  if (pixels > std::numeric_limits<uint64_t>::max() / 4) {
    return std::unexpected("Image byte count overflow");
  }
  if (frame.size() < pixels * 4) return std::unexpected("Image buffer too small");
  // A caster brings its own width and height, which `style_mask` does not compare with the
  // frame's.
  if (style->width != width || style->height != height) {
    return std::unexpected(fmt::format("Composite mask dimensions {}x{} do not match source {}x{}",
                                       style->width, style->height, width, height));
  }
  std::vector<uint8_t> out(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(pixels * 4));
  composite_solid_through_mask(out, style->bytes, r / 255.0f, g / 255.0f, b / 255.0f, opacity,
                               placement);
  return out;
}

std::expected<gpu::LayerStylePlan, std::string> layer_style_gpu_plan(
    const LayerStyleParameters& p, uint32_t width, uint32_t height, float render_scale) {
  using M = gpu::LayerStylePlan::Mask;
  gpu::LayerStylePlan plan;
  std::optional<std::string> too_wide;
  auto length = [&](double v, const std::string& unit) -> uint32_t {
    const uint64_t n = layer_style_length(v, unit, width, height, render_scale);
    if (n > std::numeric_limits<uint32_t>::max()) {
      // The resident arm recognises this error by its "Mask radius " prefix and falls back to the
      // CPU style, so the wording must stay in step with that test. The 0 returned is a
      // placeholder; the plan is dropped once the branches are done.
      too_wide = fmt::format("Mask radius {} exceeds GPU u32 range", n);
      return 0;
    }
    return static_cast<uint32_t>(n);
  };
  const std::string& type = p.effectType;
  if (type == "stroke") {
    const uint32_t n = length(p.strokeWidth, p.strokeWidthUnit);
    if (p.strokePosition == "inside") {
      plan.mask = M::stroke_inside, plan.width_px = n;
    } else if (p.strokePosition == "center") {
      // Same halving and minimum as the CPU stroke, so both paths draw an equally wide band.
      plan.mask = M::stroke_center, plan.width_px = std::max<uint32_t>(n / 2, 1);
    } else {
      plan.mask = M::stroke_outside, plan.width_px = n;
    }
  } else if (type == "outer_glow") {
    plan.mask = M::outer_glow;
    plan.spread_px = length(p.glowSpread, p.glowSpreadUnit);
    plan.blur_px = length(p.blurRadius, p.blurRadiusUnit);
  } else if (type == "drop_shadow") {
    plan.mask = M::drop_shadow;
    const double side = std::min(width, height);
    plan.dx = clamped_offset(p.offsetX * side);
    plan.dy = clamped_offset(p.offsetY * side);
    plan.spread_px = length(p.spread, p.spreadUnit);
    plan.blur_px = length(p.blurRadius, p.blurRadiusUnit);
  } else {
    return std::unexpected("Unknown layer style sub-type: " + type);
  }
  if (too_wide) return std::unexpected(*too_wide);
  const auto [r, g, b] = parse_hex_rgb_lenient(p.color);
  plan.colour = {r / 255.0f, g / 255.0f, b / 255.0f};
  plan.opacity = static_cast<float>(std::clamp(std::isnan(p.opacity) ? 0.0 : p.opacity, 0.0, 1.0));
  // 1 stands for over the layer and 0 for behind it, chosen by the condition the CPU path uses for
  // `SolidPlacement`.
  plan.placement = type == "stroke" && p.strokePosition != "outside" ? 1 : 0;
  return plan;
}

}  // namespace quorvane::effects
