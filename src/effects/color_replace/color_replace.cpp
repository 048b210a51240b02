/*
 * Recolours the pixels that match a seed pixel on the CPU, and fills the parameter block for the
 * GPU route. The arm parses the record, scales the feather and calls `run_color_replace`, which
 * builds a mask from the input, softens it and lets the kernel blend a copy of the frame. Both
 * routes take colours and hue shift from `color_replace_values`, worked out once per call, not per
 * pixel.
 */
#include "effects/color_replace/color_replace.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/parallel.h"
#include "effects/select/select.h"

namespace quorvane::effects {

namespace {

float hue_channel(float p, float q, float t) {
  // Wraps any hue into 0..1, so callers may pass sums outside it: -0.25 becomes 0.75.
  t -= std::floor(t);
  if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
  if (t < 0.5f) return q;
  if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
  return p;
}

uint32_t seed_coordinate(double seed, uint32_t n) {
  // NaN must leave here, because `std::clamp` would pass it on and its conversion to an integer is
  // undefined.
  if (n < 2 || std::isnan(seed)) return 0;
  // Maps 0..1 onto the first to last index: 0.5 with n = 101 gives 50.
  const double v = std::round(std::clamp(seed, 0.0, 1.0) * (n - 1.0));
  return static_cast<uint32_t>(std::clamp(v, 0.0, 4294967295.0));
}

}  // namespace

std::array<uint8_t, 3> parse_replace_color(std::string_view text) {
  return parse_hex_rgb(text, {255, 0, 0});
}

std::array<float, 3> rgb_to_hsl(float r, float g, float b) {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float l = (mx + mn) / 2.0f, d = mx - mn;
  // Greys have no hue; returning here also keeps the divisions below away from zero.
  if (std::fabs(d) < 0.000001f) return {0.0f, 0.0f, l};
  const float s = l <= 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
  float h;
  if (std::fabs(mx - r) < 0.000001f) {
    // Adding 6 keeps the hue from going negative: (1, 0, 0.5) gives -0.5 + 6 = 5.5, then 5.5 / 6 =
    // 0.917.
    h = (g - b) / d + (g < b ? 6.0f : 0.0f);
  } else if (std::fabs(mx - g) < 0.000001f) {
    h = (b - r) / d + 2.0f;
  } else {
    h = (r - g) / d + 4.0f;
  }
  return {h / 6.0f, s, l};
}

std::array<float, 3> hsl_to_rgb(float h, float s, float l) {
  if (std::fabs(s) < 0.000001f) return {l, l, l};
  // q and p are the highest and lowest channel values, with l midway: s = 1, l = 0.5 gives 1 and
  // 0.
  const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
  const float p = 2.0f * l - q;
  return {hue_channel(p, q, h + 1.0f / 3.0f), hue_channel(p, q, h),
          hue_channel(p, q, h - 1.0f / 3.0f)};
}

uint32_t color_replace_mode(std::string_view mode) {
  return mode == "solid" ? 0 : mode == "hue_shift" ? 1 : mode == "colorize" ? 2 : 3;
}

ColorReplaceValues color_replace_values(const ColorReplaceParameters& p) {
  ColorReplaceValues v;
  v.mode = color_replace_mode(p.mode);
  const auto c = parse_replace_color(p.replaceColor);
  v.replace_rgb = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
  v.replace_hsl = rgb_to_hsl(v.replace_rgb[0], v.replace_rgb[1], v.replace_rgb[2]);
  // Degrees to turns, 90 becoming 0.25; negative or large shifts are wrapped later in
  // `hue_channel`.
  v.hue_shift = static_cast<float>(p.hueShift / 360.0);
  v.preserve_luminance = p.preserveLuminance;
  return v;
}

void color_replace_kernel(uint8_t* px, uint8_t mask, const ColorReplaceValues& v) {
  const float m = mask / 255.0f;
  // Only mask 0 stops here; mask 1 still blends.
  if (m < 1.0f / 255.0f) return;
  const float s[3] = {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f};
  // Starting from the pixel's own colour leaves it unchanged under an unknown mode.
  std::array<float, 3> target = {s[0], s[1], s[2]};
  if (v.mode == 0) {
    target = v.replace_rgb;
  } else if (v.mode == 1) {
    const auto hsl = rgb_to_hsl(s[0], s[1], s[2]);
    target = hsl_to_rgb(hsl[0] + v.hue_shift, hsl[1], hsl[2]);
  } else if (v.mode == 2) {
    const float l = v.preserve_luminance ? rgb_to_hsl(s[0], s[1], s[2])[2] : v.replace_hsl[2];
    target = hsl_to_rgb(v.replace_hsl[0], v.replace_hsl[1], l);
  }
  for (int c = 0; c < 3; ++c) {
    // The added 0.5 makes the floor round to nearest: byte 100 toward 255 under mask 128 gives
    // 177.8, stored as 178.
    const float out = (s[c] * (1.0f - m) + target[c] * m) * 255.0f + 0.5f;
    px[c] = static_cast<uint8_t>(std::floor(std::clamp(out, 0.0f, 255.0f)));
  }
}

std::expected<std::vector<uint8_t>, std::string> run_color_replace(std::span<const uint8_t> frame,
                                                                   uint32_t width, uint32_t height,
                                                                   const ColorReplaceParameters& p) {
  // Widened before multiplying, so large frames don't overflow 32 bits.
  const size_t n = size_t{width} * height;
  if (frame.size() < n * 4) return std::unexpected(std::string("Image buffer too small"));
  frame = frame.first(n * 4);
  std::vector<uint8_t> out(frame.begin(), frame.end());
  if (!p.hasSeed || n == 0) return out;
  SelectMask mask = select_magic_wand(frame, width, height, p.seedX, p.seedY, p.tolerance,
                                      p.contiguous);
  // The second pass softens the result of the first, so one call would give a different edge.
  if (p.feather > 0) {
    select_feather_mask(mask, width, height, p.feather);
    select_feather_mask(mask, width, height, p.feather);
  }
  const ColorReplaceValues v = color_replace_values(p);
  runtime::parallel_ranges(n, 16384, [&](size_t first, size_t last) {
    // Each index writes only its own pixel and the mask is just read, so ranges need no locking.
    for (size_t i = first; i < last; ++i) color_replace_kernel(out.data() + i * 4, mask[i], v);
  });
  return out;
}

ColorReplaceResident color_replace_resident_params(const ColorReplaceParameters& p,
                                                   uint32_t width, uint32_t height) {
  // Tested before `contiguous`, so a record without a seed passes through whatever its other
  // settings.
  if (!p.hasSeed) return ColorReplacePassThrough{};
  if (p.contiguous) return ColorReplaceNotResident{};
  const uint32_t mode = color_replace_mode(p.mode);
  if (mode > 2) return ColorReplaceNotResident{};
  const ColorReplaceValues v = color_replace_values(p);
  gpu::ColorReplaceParams g;
  g.width = width;
  g.height = height;
  g.seed_x = seed_coordinate(p.seedX, width);
  g.seed_y = seed_coordinate(p.seedY, height);
  // Capped at 255 and then squared: 20 becomes 400, and 300 becomes 65025.
  const float t = static_cast<float>(std::min<uint32_t>(p.tolerance, 255));
  g.tolerance_sq = t * t;
  g.feather = p.feather;
  g.mode = mode;
  g.preserve_luminance = p.preserveLuminance ? 1 : 0;
  g.has_seed = 1;
  std::copy(v.replace_rgb.begin(), v.replace_rgb.end(), g.replace_rgb);
  std::copy(v.replace_hsl.begin(), v.replace_hsl.end(), g.replace_hsl);
  g.hue_shift[0] = v.hue_shift;
  return g;
}

std::expected<CpuArmResult, std::string> run_color_replace_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(
      static_cast<std::expected<ColorReplaceParameters, std::string> (*)(const qj::Value&)>(
          parse_color_replace_parameters),
      call.parameters, ParameterError::color_replace);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  // `run_color_replace` uses the feather as given, so it must be scaled before that call.
  record->feather = select_feather_at_scale(record->feather, r.render_scale);
  auto out = run_color_replace(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects
