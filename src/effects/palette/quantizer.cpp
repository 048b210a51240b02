/*
 * Builds the levels or colours a dither may output and maps probe colours onto them.
 * `build_quantizer` stores each entry both as shown and gamma-adjusted; `Snap` measures distance
 * against the adjusted entries, then returns the plain entry as `out` and the adjusted one as
 * `target`. Probes are therefore expected on the adjusted scale.
 */
#include "effects/palette/quantizer.h"

#include <algorithm>
#include <cmath>

#include "effects/color_stops/gradient_lut.h"
#include "effects/gradient_presets/gradient_presets.h"
#include "effects/shared/builtin_palettes.h"

namespace quorvane::effects {

float Quantizer::adjust(float v) const {
  if (identity_gamma) return v;
  return std::pow(std::clamp(v / 255.0f, 0.0f, 1.0f), gamma) * 255.0f;
}

// A gate of 0 turns this off; a luminance equal to the gate is not gated.
bool Quantizer::gated(uint8_t r, uint8_t g, uint8_t b) const {
  return gate > 0.0f && luma709(r, g, b) / 255.0f < gate;
}

// Sources in order: a built-in palette at its own size, ignoring `count`; a gradient preset,
// unless the text is "custom"; then the given stops. The result is never empty.
std::vector<Rgb> resolve_palette_colors(std::string_view palette, std::span<const ColorStop> stops,
                                        uint32_t count) {
  std::vector<Rgb> out;
  if (auto builtin = builtin_palette_by_id(palette)) {
    for (const PaletteColor& c : *builtin) out.push_back({float(c[0]), float(c[1]), float(c[2])});
    if (!out.empty()) return out;
  }
  std::vector<gradient::GradientStop> list;
  if (palette != "custom") {
    if (auto preset = gradient::gradient_preset_stops(palette)) list = std::move(*preset);
  }
  if (list.empty()) list = gradient::resolve_color_stops(stops);  // none: black to white
  const gradient::GradientLut lut = gradient::build_gradient_lut(list, gradient::GradientLutParams{});
  // At least 2, so k - 1 cannot be zero. A count of 5 samples entries 0, 63, 127, 191 and 255.
  const uint32_t k = count < 3 ? 2 : std::min(count, 32u);
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t g = std::min(i * 255u / (k - 1), 255u);
    const auto e = gradient::lut_entry(lut, g);
    out.push_back({float(e[0]), float(e[1]), float(e[2])});
  }
  return out;
}

// Clamps first, since a probe may lie outside 0..255.
Rgb oklab_of_bytes(const Rgb& c) {
  return gradient::srgb_to_oklab(std::clamp(c[0] / 255.0f, 0.0f, 1.0f), std::clamp(c[1] / 255.0f, 0.0f, 1.0f),
                                 std::clamp(c[2] / 255.0f, 0.0f, 1.0f));
}

Quantizer build_quantizer(const DitherParameters& p, float gamma) {
  Quantizer q;
  q.gamma = gamma;
  q.identity_gamma = std::fabs(gamma - 1.0f) < 0.0001f;
  // clamp would let NaN through, so NaN is turned into 0, which disables the gate.
  q.gate = std::isnan(p.luminanceThreshold) ? 0.0f : std::clamp(p.luminanceThreshold, 0.0f, 1.0f);
  if (p.quantMode != "palette") {
    // Four levels give 0, 85, 170 and 255 with a step of 85.
    const uint32_t n = p.levels < 3 ? 2 : std::min(p.levels, 16u);
    for (uint32_t i = 0; i < n; ++i) {
      const float v = static_cast<float>(i) / static_cast<float>(n - 1) * 255.0f;
      q.levels.push_back(v);
      q.levels_adj.push_back(q.adjust(v));
    }
    q.step = 255.0f / static_cast<float>(n - 1);
    q.background = {q.levels[0], q.levels[0], q.levels[0]};
    return q;
  }
  q.form = QuantForm::palette;
  q.colors = resolve_palette_colors(p.palette, p.stops, p.paletteCount);
  const size_t m = q.colors.size();
  for (const Rgb& c : q.colors) q.colors_adj.push_back({q.adjust(c[0]), q.adjust(c[1]), q.adjust(c[2])});
  const std::string& d = p.distanceMode;
  q.distance = d == "rgb" ? kDistRgb : d == "luminance" ? kDistLuminance : d == "oklab" ? kDistOklab : kDistWeighted;
  if (q.distance == kDistOklab) {
    for (const Rgb& c : q.colors_adj) q.oklab.push_back(oklab_of_bytes(c));
  }
  if (m >= 2) {
    // fmod keeps the sign, so a cycle of -0.25 becomes 0.75, an offset of 6 among 8 colours. NaN
    // or infinity ends as offset 0, because casting NaN to an integer is undefined. The final
    // modulo also catches a u that rounds up to 1.
    float u = std::fmod(p.paletteCycle, 1.0f);
    if (u < 0.0f) u += 1.0f;
    const float v = std::floor(static_cast<float>(m) * u);
    const int64_t iv = std::isnan(v) ? 0 : static_cast<int64_t>(v);
    const int64_t mm = static_cast<int64_t>(m);
    q.cycle_offset = static_cast<uint32_t>(((iv % mm) + mm) % mm);
  }
  // The background is the darkest colour before gamma adjustment; the earliest wins a tie.
  q.background = q.colors[0];
  for (const Rgb& c : q.colors) {
    if (luma709(c[0], c[1], c[2]) < luma709(q.background[0], q.background[1], q.background[2])) q.background = c;
  }
  q.step = 255.0f / (m < 3 ? 1.0f : static_cast<float>(m - 1));
  q.band = p.paletteBandMode == "luminance";
  return q;
}

// Alpha is kept, and so are trailing bytes that do not fill a pixel.
std::vector<uint8_t> convert_to_mono(std::span<const uint8_t> rgba) {
  std::vector<uint8_t> out(rgba.begin(), rgba.end());
  for (size_t i = 0; i + 3 < out.size(); i += 4) {
    const float y = 0.2126f * out[i] + 0.7152f * out[i + 1] + 0.0722f * out[i + 2];
    const uint8_t v = to_byte(y);
    out[i] = out[i + 1] = out[i + 2] = v;
  }
  return out;
}

// Band mode overrides the distance mode, but only with a non-empty palette, because its index
// arithmetic uses n - 1.
Snap::Snap(const Quantizer& q) : q_(q) {
  if (q.form == QuantForm::levels) {
    variant_ = Variant::levels;
  } else if (q.band && !q.colors.empty()) {
    variant_ = Variant::band;
  } else {
    switch (q.distance) {
      case kDistWeighted: variant_ = Variant::weighted; break;
      case kDistLuminance: variant_ = Variant::luminance; break;
      case kDistOklab: variant_ = Variant::oklab; break;
      default: variant_ = Variant::rgb; break;
    }
  }
}

SnapResult Snap::operator()(const Rgb& probe) const {
  SnapResult r;
  if (variant_ == Variant::levels) {
    const auto& adj = q_.levels_adj;
    // Each channel snaps on its own; a tie keeps the lower index.
    for (int c = 0; c < 3; ++c) {
      size_t best = 0;
      float bd = std::fabs(probe[c] - adj[0]);
      for (size_t i = 1; i < adj.size(); ++i) {
        const float d = std::fabs(probe[c] - adj[i]);
        if (d < bd) bd = d, best = i;
      }
      r.out[c] = q_.levels[best];
      r.target[c] = adj[best];
    }
    return r;
  }
  const size_t n = q_.colors.size();
  size_t best = 0;
  if (variant_ == Variant::band) {
    const float l = std::clamp(luma709(probe[0], probe[1], probe[2]) / 255.0f, 0.0f, 1.0f);
    // Luminance picks a position in palette order, without comparing colours: 0.6 among 5 colours
    // gives floor(2.9), index 2.
    best = std::min(static_cast<size_t>(std::floor(l * static_cast<float>(n - 1) + 0.5f)), n - 1);
  } else {
    const Rgb lab = variant_ == Variant::oklab ? oklab_of_bytes(probe) : Rgb{};
    const float py = luma709(probe[0], probe[1], probe[2]);
    float bd = 0.0f;
    for (size_t i = 0; i < n; ++i) {
      const Rgb& t = q_.colors_adj[i];
      float d;
      switch (variant_) {
        case Variant::weighted: {
          const float dr = probe[0] - t[0], dg = probe[1] - t[1], db = probe[2] - t[2];
          // The red mean weighs the channels only as a level of 0..255: a diffused probe far
          // outside that range would turn a weight negative, and the nearest target the
          // farthest, so the error would feed itself across the frame.
          const float m = std::clamp((probe[0] + t[0]) / 2.0f, 0.0f, 255.0f);
          d = (2.0f + m / 256.0f) * dr * dr + 4.0f * dg * dg + (2.0f + (255.0f - m) / 256.0f) * db * db;
          break;
        }
        case Variant::luminance: {
          const float dy = py - luma709(t[0], t[1], t[2]);
          d = dy * dy;
          break;
        }
        case Variant::oklab: {
          const Rgb& o = q_.oklab[i];
          const float a = lab[0] - o[0], b = lab[1] - o[1], c = lab[2] - o[2];
          d = a * a + b * b + c * c;
          break;
        }
        default: {
          const float dr = probe[0] - t[0], dg = probe[1] - t[1], db = probe[2] - t[2];
          d = dr * dr + dg * dg + db * db;
          break;
        }
      }
      // The first entry is always taken, so `bd` needs no sentinel; later ties keep the earlier
      // entry.
      if (i == 0 || d < bd) bd = d, best = i;
    }
  }
  // Cycling rotates only the colour shown: match 3 with offset 6 of 8 shows entry 1. `target`
  // stays the matched entry, so an error measured against it does not depend on the cycle.
  const size_t shown = q_.cycle_offset != 0 ? (best + q_.cycle_offset) % n : best;
  r.out = q_.colors[shown];
  r.target = q_.colors_adj[best];
  return r;
}

}  // namespace quorvane::effects
