/*
 * Samples a colour gradient into a 256-entry RGBA8 table. The record's preset or own stops and its
 * options feed the builder, which clamps and sorts the stops, folds each entry's position into
 * 0..1, finds the surrounding pair of stops and blends their colours in the chosen space. Rounding
 * to bytes comes last, so colours that leave 0..1 during a blend are clamped there. The smoothing
 * option is only carried along with the table.
 */
#include "effects/dispatch/gradient_map_lut.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/hex_color.h"

namespace quorvane::effects {

namespace {

using Rgba = std::array<float, 4>;

struct Stop {
  float position;
  Rgba color;
  std::string_view interp;
};

// NaN needs its own test because std::clamp would pass it through.
float clamp01(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, 0.0f, 1.0f);
}

// Reshapes the fraction between two stops. At t = 0.25 "smooth" gives 0.15625, ease-in 0.0625 and
// ease-out 0.4375; "step" holds the earlier colour, and an unknown or empty name is linear.
float ease(std::string_view interp, float t) {
  if (interp == "smooth") return t * t * (3.0f - 2.0f * t);
  if (interp == "step") return 0.0f;
  if (interp == "easeIn" || interp == "ease_in") return t * t;
  if (interp == "easeOut" || interp == "ease_out") return 1.0f - (1.0f - t) * (1.0f - t);
  return t;
}

float to_linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float to_srgb(float c) {
  // Mixed Oklab colours can fall outside the sRGB gamut and give negative channels, for which the
  // fractional power would be NaN.
  c = std::max(c, 0.0f);
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Decodes the sRGB channels first, since the Oklab matrices expect linear light; alpha is ignored.
std::array<float, 3> rgb_to_oklab(const Rgba& c) {
  const float r = to_linear(c[0]), g = to_linear(c[1]), b = to_linear(c[2]);
  const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

// Reverses rgb_to_oklab by cubing where that took cube roots. A negative base is fine for std::pow
// here because the exponent is a whole number.
std::array<float, 3> oklab_to_rgb(const std::array<float, 3>& lab) {
  const float l = std::pow(lab[0] + 0.3963377774f * lab[1] + 0.2158037573f * lab[2], 3.0f);
  const float m = std::pow(lab[0] - 0.1055613458f * lab[1] - 0.0638541728f * lab[2], 3.0f);
  const float s = std::pow(lab[0] - 0.0894841775f * lab[1] - 1.2914855480f * lab[2], 3.0f);
  return {to_srgb(4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s),
          to_srgb(-1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s),
          to_srgb(-0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s)};
}

std::array<float, 3> rgb_to_hsl(const Rgba& c) {
  const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
  const float l = (mx + mn) / 2.0f;
  // Greys have no hue, and returning early also keeps d and the saturation divisors below from
  // being zero.
  if (mx - mn < 1e-7f) return {0.0f, 0.0f, l};
  const float d = mx - mn;
  const float s = l > 0.5f ? d / (2.0f - mx - mn) : d / (mx + mn);
  float h;
  if (mx == c[0]) {
    // The added 6 keeps the hue from going negative: (1, 0, 0.5) gives -0.5 + 6 = 5.5, and after
    // the division by 6 about 0.917.
    h = (c[1] - c[2]) / d + (c[1] < c[2] ? 6.0f : 0.0f);
  } else if (mx == c[1]) {
    h = (c[2] - c[0]) / d + 2.0f;
  } else {
    h = (c[0] - c[1]) / d + 4.0f;
  }
  return {h / 6.0f, s, l};
}

// A single wrap each way is enough, because callers pass a hue in 0..1 shifted by at most a third.
float hue_channel(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0f / 6) return p + (q - p) * 6 * t;
  if (t < 0.5f) return q;
  if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
  return p;
}

std::array<float, 3> hsl_to_rgb(const std::array<float, 3>& hsl) {
  const float h = hsl[0], s = hsl[1], l = hsl[2];
  if (s <= 0) return {l, l, l};
  // q and p are the highest and lowest channel values. With s = 1 and l = 0.5 they are 1 and 0, so
  // hue 0 gives pure red.
  const float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
  const float p = 2 * l - q;
  return {hue_channel(p, q, h + 1.0f / 3), hue_channel(p, q, h), hue_channel(p, q, h - 1.0f / 3)};
}

// Alpha is mixed linearly in each space and colours are not premultiplied. The default branch
// mixes the sRGB-encoded values directly.
Rgba blend(const Rgba& a, const Rgba& b, float t, uint32_t space) {
  Rgba out;
  out[3] = a[3] + (b[3] - a[3]) * t;
  if (space == 1) {
    const auto la = rgb_to_oklab(a), lb = rgb_to_oklab(b);
    std::array<float, 3> m;
    for (int k = 0; k < 3; ++k) m[k] = la[k] + (lb[k] - la[k]) * t;
    const auto rgb = oklab_to_rgb(m);
    for (int k = 0; k < 3; ++k) out[k] = rgb[k];
  } else if (space == 2) {
    const auto ha = rgb_to_hsl(a), hb = rgb_to_hsl(b);
    float dh = hb[0] - ha[0];
    // Takes the shorter way round the hue circle: from 0.9 to 0.2 the difference -0.7 becomes 0.3,
    // so halfway is 1.05, which the floor below wraps to 0.05.
    if (dh > 0.5f) dh -= 1.0f;
    if (dh < -0.5f) dh += 1.0f;
    float h = ha[0] + dh * t;
    h -= std::floor(h);
    const auto rgb = hsl_to_rgb({h, ha[1] + (hb[1] - ha[1]) * t, ha[2] + (hb[2] - ha[2]) * t});
    for (int k = 0; k < 3; ++k) out[k] = rgb[k];
  } else {
    for (int k = 0; k < 3; ++k) out[k] = a[k] + (b[k] - a[k]) * t;
  }
  return out;
}

// Needs at least one stop, in ascending order. The end tests come first, so the loop only sees
// positions strictly between the first and last stop.
Rgba sample(const std::vector<Stop>& stops, float u, uint32_t space) {
  if (u <= stops.front().position) return stops.front().color;
  if (u >= stops.back().position) return stops.back().color;
  for (size_t k = 0; k + 1 < stops.size(); ++k) {
    const Stop& s0 = stops[k];
    const Stop& s1 = stops[k + 1];
    // A position exactly on an inner stop belongs to the segment ending there. Where two stops
    // share position 0.5, u = 0.5 is therefore reached from the earlier one, and anything above
    // starts from the later one.
    if (u > s1.position) continue;
    const float span = s1.position - s0.position;
    const float t = span > 0 ? (u - s0.position) / span : 1.0f;
    return blend(s0.color, s1.color, ease(s0.interp, clamp01(t)), space);
  }
  return stops.back().color;
}

// Folds a gradient position into 0..1: clamp, repeat (fractional part) or mirror.
float fold(float u, uint32_t loop_mode) {
  if (!std::isfinite(u)) return 0.0f;
  if (loop_mode == 1) {
    // The fractional part; a whole turn past the start ends on the gradient's end.
    const float f = u - std::floor(u);
    // A tiny negative u such as -1e-9 rounds to exactly 1 after the subtraction.
    if (f >= 1.0f) return 0.0f;
    return f == 0.0f && u > 0.0f ? 1.0f : f;
  }
  if (loop_mode == 2) {
    // Rising then falling: u = 1.25 folds to 0.75, and u = -0.25 gives f = 1.75 and folds to 0.25.
    const float f = u - 2.0f * std::floor(u / 2.0f);  // 0..2
    return f <= 1.0f ? f : 2.0f - f;
  }
  return clamp01(u);
}

uint8_t to_byte(float v) {
  return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0f));
}

}  // namespace

std::optional<std::vector<ColorStop>> gradient_preset_stops(std::string_view name) {
  // The stop tables of the built-in presets are rows of this table; a name without a row
  // is no preset.
  struct PresetRow {
    std::string_view name;
    std::span<const ColorStop> stops;
  };
  static const std::vector<PresetRow> kPresets;
  for (const PresetRow& row : kPresets) {
    if (row.name == name) return std::vector<ColorStop>(row.stops.begin(), row.stops.end());
  }
  return std::nullopt;
}

std::vector<ColorStop> gradient_map_stops(const GradientMapParameters& p) {
  if (p.preset != "custom") {
    if (auto preset = gradient_preset_stops(p.preset)) return std::move(*preset);
  }
  return p.stops;
}

GradientLutOptions gradient_map_lut_options(const GradientMapParameters& p) {
  GradientLutOptions o;
  o.color_space = p.colorSpace == "hsl" ? 2 : p.colorSpace == "oklab" ? 1 : 0;
  o.loop_mode = p.loopMode == "repeat" ? 1 : p.loopMode == "mirror" ? 2 : 0;
  o.cycles = p.cycles;
  o.offset = p.offset;
  o.smoothing = p.smoothing;
  return o;
}

GradientLut build_gradient_lut(std::span<const ColorStop> stops,
                               const GradientLutOptions& options) {
  std::vector<Stop> ordered;
  if (stops.size() >= 2) {
    ordered.reserve(stops.size());
    for (const ColorStop& s : stops) {
      Rgba c = utils::parse_hex_color_rgba(s.color);
      // A separate alpha on the stop overrides the one parsed from the colour text.
      if (s.alpha) c[3] = clamp01(*s.alpha);
      ordered.push_back({clamp01(s.position), c, s.interp ? std::string_view(*s.interp) : ""});
    }
    // Stability matters for stops at equal positions: their given order decides which colour lies
    // on each side of a hard edge.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Stop& l, const Stop& r) { return l.position < r.position; });
  } else {
    ordered = {{0.0f, {0, 0, 0, 1}, ""}, {1.0f, {1, 1, 1, 1}, ""}};
  }

  GradientLut lut;
  lut.options = options;
  // Non-finite values are replaced only for computing positions; lut.options keeps what the caller
  // gave.
  const float cycles = std::isfinite(options.cycles) ? options.cycles : 1.0f;
  const float offset = std::isfinite(options.offset) ? options.offset : 0.0f;
  for (size_t k = 0; k < kGradientLutSize; ++k) {
    // Dividing by 255 puts the last entry exactly at offset + cycles. With 2 cycles in repeat mode
    // entry 255 has u = 2, which folds to 1, the gradient's end.
    const float u = fold(offset + cycles * static_cast<float>(k) / 255.0f, options.loop_mode);
    const Rgba c = sample(ordered, u, options.color_space);
    for (int ch = 0; ch < 4; ++ch) lut.entries[k][ch] = to_byte(c[ch]);
  }
  return lut;
}

GradientLut gradient_map_lut(const GradientMapParameters& p) {
  // Held in a local because the builder takes a span, which does not own the stops.
  const std::vector<ColorStop> stops = gradient_map_stops(p);
  return build_gradient_lut(stops, gradient_map_lut_options(p));
}

}  // namespace quorvane::effects
