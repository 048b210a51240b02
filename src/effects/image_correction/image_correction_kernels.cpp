/*
 * Turns colour correction settings into ready values and applies them to RGBA8 pixels in place. A
 * build_ or prepare_ function runs once per parameter set and does the clamping and scaling; a
 * kernel then takes its result and walks the pixels through for_pixels. Exposure, levels,
 * brightness/contrast and curves become 256-entry lookup tables, while the other stages compute in
 * floats per pixel. Channel mixer and selective colour have no prepare step and read their
 * parameters directly. No state is kept between calls, but each kernel rounds back to bytes, so
 * running the same kernels in another order can change the picture.
 */
#include "effects/image_correction/image_correction_kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/runtime/pixel_helpers.h"
#include "effects/runtime/units.h"

// Each formula is evaluated as written, operation by operation (the one-pass form of the
// stack reproduces these results to the bit): no multiply-add contraction.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#else
#pragma GCC optimize("fp-contract=off")
#endif

namespace quorvane::effects {

namespace {

using runtime::clamp_range;
using runtime::to_byte;

inline float clamp_pct(float v) {
  return clamp_range(v, -100.0f, 100.0f);
}

inline float luma(float r, float g, float b) {
  return runtime::luma709(r, g, b);
}

// Differences above 180 are measured the other way round the circle: hue 350 against centre 0
// gives 350, then 10, so the weight is about 0.83. With centres 60 apart, at most two bands are
// non-zero for a hue: 30 gives reds 0.5 and yellows 0.5.
inline float band_weight(float h, float centre) {
  float d = std::fabs(h - centre);
  if (d > 180.0f) d = 360.0f - d;
  return std::max(1.0f - d / 60.0f, 0.0f);
}

// The order is shared with the bands array in prepare_black_and_white and with hue_bands in
// selective_color_kernel, which are indexed by the same i. Reordering one means reordering all
// three.
constexpr float kBandCentres[6] = {0.0f, 60.0f, 120.0f, 180.0f, 240.0f, 300.0f};

// The division drops up to three trailing bytes, so an incomplete last pixel is left as it was.
// The callback gets a pointer to red; p[3] is alpha and must not be written.
template <class F>
inline void for_pixels(std::span<uint8_t> px, F f) {
  const size_t n = px.size() / 4;
  uint8_t* p = px.data();
  for (size_t i = 0; i < n; ++i, p += 4) f(p);
}

}  // namespace

// The offset is in code values and is added before the gain, so the gain scales it too: v = 100
// with offset 10 and exposure 1 gives (100 + 10) * 2 = 220.
ToneTable build_exposure_table(const ExposureParameters& p) {
  ToneTable t{};
  const float mul = std::exp2(p.exposure);
  for (int v = 0; v < 256; ++v) t[v] = to_byte((static_cast<float>(v) + p.offset) * mul);
  return t;
}

ToneTable build_levels_table(const LevelsParameters& p) {
  ToneTable t{};
  const float in_black = p.inBlack;
  // The white point is held at least one above the black point, which keeps the divisor at 1 or
  // more. With inBlack 200 and inWhite 100 the range is 1, and the table becomes a hard step
  // between inputs 200 and 201.
  const float range = static_cast<float>(std::max<int>(p.inBlack + 1, p.inWhite)) - in_black;
  // A gamma that is zero, negative or NaN fails the comparison and falls back to exponent 1, a
  // straight ramp. Gamma 2 gives exponent 0.5, which lifts x = 0.25 to 0.5.
  const float e = p.gamma > 0.000001f ? 1.0f / p.gamma : 1.0f;
  const float out_black = p.outBlack;
  const float out_white = p.outWhite;
  for (int v = 0; v < 256; ++v) {
    const float x = runtime::clamp01((static_cast<float>(v) - in_black) / range);
    // An outBlack above outWhite makes the difference negative and gives a falling ramp; 255 and 0
    // invert the channel.
    t[v] = to_byte(std::pow(x, e) * (out_white - out_black) + out_black);
  }
  return t;
}

ToneTable build_brightness_contrast_table(const BrightnessContrastParameters& p) {
  ToneTable t{};
  // Contrast maps to -255..255, so 259 - c below is never less than 4 and the division is defined.
  // Contrast 0 gives factor 1, 100 gives 510 * 259 / (4 * 255) = 129.5, and -100 gives 0, which
  // flattens the table to 128 + b.
  const float c = clamp_pct(p.contrast) * 2.55f;
  const float factor = (c + 255.0f) * 259.0f / ((259.0f - c) * 255.0f);
  const float b = clamp_pct(p.brightness) * 1.27f;
  for (int v = 0; v < 256; ++v) {
    t[v] = to_byte((static_cast<float>(v) - 128.0f) * factor + 128.0f + b);
  }
  return t;
}

// Samples a Catmull-Rom spline through the control points at each of the 256 inputs. No points
// gives the identity table, and a single usable point gives a constant one.
ToneTable build_curves_table(const CurvesParameters& p) {
  ToneTable t{};
  if (p.points.empty()) {
    for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(v);
    return t;
  }
  auto constant = [&](float y) {
    t.fill(to_byte(y));
    return t;
  };
  if (p.points.size() == 1) return constant(p.points[0].y);
  std::vector<CurvePoint> sorted = p.points;
  // Stability matters: among points with equal x the one listed first stays first, and the loop
  // below keeps that one.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
  std::vector<CurvePoint> pts;
  pts.reserve(sorted.size());
  for (const CurvePoint& q : sorted) {
    // The distance is taken to the last kept point, not the last one seen: of x = 10, 10.3 and
    // 10.6, the second is dropped and the third is kept. This also keeps the segments wide enough
    // to divide by.
    if (!pts.empty() && std::fabs(q.x - pts.back().x) < 0.5f) continue;
    pts.push_back(q);
  }
  // Points that all fell together leave no segment to interpolate, so the result is flat.
  if (pts.size() == 1) return constant(pts[0].y);
  const size_t n = pts.size();
  for (int vi = 0; vi < 256; ++vi) {
    const float v = static_cast<float>(vi);
    // Outside the span of the points the curve stays level instead of being extrapolated: with
    // points at 50 and 200, entries 0 to 50 all take the first y.
    if (v <= pts[0].x) {
      t[vi] = to_byte(pts[0].y);
      continue;
    }
    if (v >= pts[n - 1].x) {
      t[vi] = to_byte(pts[n - 1].y);
      continue;
    }
    // The two tests above leave v strictly between the first and last x, so the search ends on a
    // real segment and i + 1 stays in range. On an inner point it picks the left segment with s =
    // 1, where the formula gives exactly p2 in real arithmetic.
    size_t i = 0;
    while (i + 1 < n && !(pts[i].x <= v && v <= pts[i + 1].x)) ++i;
    const float p1 = pts[i].y;
    const float p2 = pts[i + 1].y;
    const float p0 = i > 0 ? pts[i - 1].y : 2.0f * pts[0].y - pts[1].y;
    const float p3 = i + 2 < n ? pts[i + 2].y : 2.0f * pts[n - 1].y - pts[n - 2].y;
    const float s = (v - pts[i].x) / std::max(pts[i + 1].x - pts[i].x, 0.001f);
    const float s2 = s * s;
    const float s3 = s2 * s;
    // The tangents use only the y values, so unevenly spaced points can overshoot their
    // neighbours; to_byte then limits the result.
    t[vi] =
        to_byte(0.5f * ((3.0f * p1 - p0 - 3.0f * p2 + p3) * s3 +
                        (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * s2 + (p2 - p0) * s + 2.0f * p1));
  }
  return t;
}

// The kernels compare this number directly, so the enumerators must keep the numbering of the
// selectors.
uint8_t levels_selector(LevelsChannel channel) {
  return static_cast<uint8_t>(channel);
}

uint8_t curves_selector(CurvesChannel channel) {
  return static_cast<uint8_t>(channel);
}

ShadowsHighlightsValues prepare_shadows_highlights(const ShadowsHighlightsParameters& p) {
  return {clamp_pct(p.shadows) / 100.0f, clamp_pct(p.highlights) / 100.0f};
}

// The band percentages pass through unclamped; black_and_white_kernel limits the grey they produce
// instead.
BlackAndWhiteValues prepare_black_and_white(const BlackAndWhiteParameters& p) {
  BlackAndWhiteValues v;
  v.bands = {p.reds, p.yellows, p.greens, p.cyans, p.blues, p.magentas};
  v.tint_strength = runtime::clamp01(p.tintStrength);
  v.tint = {static_cast<float>(p.tintRed), static_cast<float>(p.tintGreen),
            static_cast<float>(p.tintBlue)};
  return v;
}

// Saturation becomes a multiplier of 0..2: -100 removes all colour, 0 leaves it alone and 100
// doubles it.
HueSaturationValues prepare_hue_saturation(const HueSaturationParameters& p) {
  return {finite_hue_shift(p.hue), clamp_pct(p.saturation) / 100.0f + 1.0f,
          clamp_pct(p.lightness) / 100.0f};
}

ColorBalanceValues prepare_color_balance(const ColorBalanceParameters& p) {
  return {p.shadows, p.midtones, p.highlights, p.preserveLuminosity, 1.275f};
}

VibranceValues prepare_vibrance(const VibranceParameters& p) {
  return {clamp_pct(p.vibrance) / 100.0f, clamp_pct(p.saturation) / 100.0f + 1.0f};
}

PhotoFilterValues prepare_photo_filter(const PhotoFilterParameters& p) {
  return {clamp_range(p.density, 0.0f, 100.0f) / 100.0f,
          {static_cast<float>(p.tintRed), static_cast<float>(p.tintGreen),
           static_cast<float>(p.tintBlue)},
          p.preserveLuminosity};
}

void exposure_kernel(std::span<uint8_t> pixels, const ToneTable& t) {
  for_pixels(pixels, [&](uint8_t* p) {
    p[0] = t[p[0]];
    p[1] = t[p[1]];
    p[2] = t[p[2]];
  });
}

// An unknown selector leaves the pixels untouched. Otherwise selector - 1 is the byte offset in
// the pixel, so 2 addresses green.
void levels_kernel(std::span<uint8_t> pixels, const ToneTable& t, uint8_t selector) {
  if (selector == 0) return exposure_kernel(pixels, t);
  if (selector > 3) return;
  const int c = selector - 1;
  for_pixels(pixels, [&](uint8_t* p) { p[c] = t[p[c]]; });
}

void brightness_contrast_kernel(std::span<uint8_t> pixels, const ToneTable& t) {
  exposure_kernel(pixels, t);
}

// Selector 4 looks up the pixel's rounded luma and scales all three channels by target / luma,
// which keeps their ratios apart from rounding and clamping. With luma 100 mapped to 150, a
// channel at 80 becomes 120.
void curves_kernel(std::span<uint8_t> pixels, const ToneTable& t, uint8_t selector) {
  if (selector != 4) return levels_kernel(pixels, t, selector);
  for_pixels(pixels, [&](uint8_t* p) {
    const uint8_t lb = to_byte(luma(p[0], p[1], p[2]));
    const uint8_t target = t[lb];
    // A luma that rounds to 0 cannot be divided by, so the pixel becomes a grey of the target
    // value. This covers near-black colours too: (0, 0, 6) has luma 0.43.
    if (lb == 0) {
      p[0] = p[1] = p[2] = target;
      return;
    }
    const float ratio_num = static_cast<float>(target);
    const float den = static_cast<float>(lb);
    for (int c = 0; c < 3; ++c) p[c] = to_byte(static_cast<float>(p[c]) * ratio_num / den);
  });
}

void shadows_highlights_kernel(std::span<uint8_t> pixels, const ShadowsHighlightsValues& v) {
  for_pixels(pixels, [&](uint8_t* p) {
    const float l = luma(p[0], p[1], p[2]);
    // The highlight weight rises from 0 at luma 95 to 1 at 255, and the shadow weight falls from 1
    // at 0 to 0 at 160. Squaring them eases the effect in. At luma 80 with shadows 1, ws is 0.5
    // and the gain is 1 + 0.8 * 0.25 = 1.2.
    const float wh = runtime::clamp01((l - 95.0f) / 160.0f);
    const float ws = runtime::clamp01(1.0f - l / 160.0f);
    const float gain = (1.0f + v.highlights * 0.7f * wh * wh) * (1.0f + v.shadows * 0.8f * ws * ws);
    for (int c = 0; c < 3; ++c) p[c] = to_byte(static_cast<float>(p[c]) * gain);
  });
}

void channel_mixer_kernel(std::span<uint8_t> pixels, const ChannelMixerParameters& m) {
  auto row = [](const ChannelMixerOutput& o, float r, float g, float b) {
    return (r * o.red + g * o.green + b * o.blue) / 100.0f + o.constant * 2.55f;
  };
  for_pixels(pixels, [&](uint8_t* p) {
    // All three inputs are copied before any write, since each output row needs the original red,
    // green and blue.
    const float r = p[0], g = p[1], b = p[2];
    if (m.monochrome) {
      const uint8_t v = to_byte(row(m.outputMono, r, g, b));
      p[0] = p[1] = p[2] = v;
      return;
    }
    p[0] = to_byte(row(m.outputRed, r, g, b));
    p[1] = to_byte(row(m.outputGreen, r, g, b));
    p[2] = to_byte(row(m.outputBlue, r, g, b));
  });
}

void black_and_white_kernel(std::span<uint8_t> pixels, const BlackAndWhiteValues& v) {
  for_pixels(pixels, [&](uint8_t* p) {
    const float r = p[0], g = p[1], b = p[2];
    const float h = runtime::hue_degrees(r, g, b);
    float w[6];
    float sum = 0.0f;
    for (int i = 0; i < 6; ++i) {
      w[i] = band_weight(h, kBandCentres[i]);
      sum += w[i];
    }
    // The weights are scaled to sum to 1, so mix stays an average of the band percentages; the
    // test avoids dividing by nothing.
    if (sum > 0.000001f) {
      for (float& x : w) x /= sum;
    }
    float mix = 0.0f;
    for (int i = 0; i < 6; ++i) mix += w[i] * v.bands[i];
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    // A mix of 50 returns the midpoint of the largest and smallest channel. Pure red with a reds
    // value of 40 gives 127.5 * 40 / 50 = 102.
    const float grey = clamp_range((mx + mn) / 2.0f * mix / 50.0f, 0.0f, 255.0f);
    const float t = v.tint_strength;
    if (t > 0.0f) {
      for (int c = 0; c < 3; ++c)
        p[c] = to_byte(v.tint[c] * (grey / 255.0f) * t + (1.0f - t) * grey);
    } else {
      p[0] = p[1] = p[2] = to_byte(grey);
    }
  });
}

void hue_saturation_kernel(std::span<uint8_t> pixels, const HueSaturationValues& v) {
  for_pixels(pixels, [&](uint8_t* p) {
    const runtime::Hsl hsl = runtime::bytes_to_hsl(p[0], p[1], p[2]);
    // fmod keeps the sign of its input, hence the correction below: hue 30 shifted by -90 gives
    // -60, then 300.
    float h = std::fmod(hsl.h + v.hue_shift, 360.0f);
    if (h < 0.0f) h += 360.0f;
    const float s = runtime::clamp01(hsl.s * v.saturation_factor);
    const float a = v.lightness;
    // Positive lightness moves l toward 1 and negative toward 0, in proportion to the room left: l
    // = 0.4 becomes 0.7 at 0.5 and 0.2 at -0.5.
    float l = a >= 0.0f ? hsl.l + (1.0f - hsl.l) * a : hsl.l + hsl.l * a;
    l = runtime::clamp01(l);
    const auto rgb = runtime::hsl_to_rgb(h, s, l);
    for (int c = 0; c < 3; ++c) p[c] = to_byte(255.0f * rgb[c]);
  });
}

void color_balance_kernel(std::span<uint8_t> pixels, const ColorBalanceValues& v) {
  for_pixels(pixels, [&](uint8_t* p) {
    const float r = p[0], g = p[1], b = p[2];
    const float l = luma(r, g, b);
    // Shadows fade out at luma 96, midtones cover 64 to 192 and highlights start at 159. Dividing
    // by the total makes the shares sum to 1: luma 80 gives 1/6 and 1/4, so 0.4 shadows and 0.6
    // midtones.
    float ws = std::max(1.0f - l / 96.0f, 0.0f);
    float wm = std::max(1.0f - std::fabs(l - 128.0f) / 64.0f, 0.0f);
    float wh = std::max(1.0f - std::fabs(l - 255.0f) / 96.0f, 0.0f);
    const float total = std::max(ws + wm + wh, 0.000001f);
    ws /= total;
    wm /= total;
    wh /= total;
    const float e = v.scale;
    float nr =
        r + e * (ws * v.shadows.cyanRed + wm * v.midtones.cyanRed + wh * v.highlights.cyanRed);
    float ng = g + e * (ws * v.shadows.magentaGreen + wm * v.midtones.magentaGreen +
                        wh * v.highlights.magentaGreen);
    float nb = b + e * (ws * v.shadows.yellowBlue + wm * v.midtones.yellowBlue +
                        wh * v.highlights.yellowBlue);
    if (v.preserve_luminosity) {
      // The luma coefficients sum to 1, so adding d to each channel brings the luma back to l.
      // This holds before to_byte; a channel that clamps shifts it again.
      const float d = l - luma(nr, ng, nb);
      nr += d;
      ng += d;
      nb += d;
    }
    p[0] = to_byte(nr);
    p[1] = to_byte(ng);
    p[2] = to_byte(nb);
  });
}

void selective_color_kernel(std::span<uint8_t> pixels, const SelectiveColorParameters& sp) {
  const SelectiveBand* hue_bands[6] = {&sp.reds,  &sp.yellows, &sp.greens,
                                       &sp.cyans, &sp.blues,   &sp.magentas};
  for_pixels(pixels, [&](uint8_t* p) {
    const float R = p[0], G = p[1], B = p[2];
    const float h = runtime::hue_degrees(R, G, B);
    const float mx = std::max({R, G, B});
    const float mn = std::min({R, G, B});
    const float chroma = std::min(std::max((mx - mn) / 255.0f, 0.0f), 1.0f);
    const float r = R / 255.0f, g = G / 255.0f, b = B / 255.0f;
    // Converts to ink amounts with black taken out first. For a black pixel 1 - bk is 0, so the
    // inks stay 0 and the division is skipped.
    float bk = 1.0f - std::max({r, g, b});
    float cy = 0.0f, ma = 0.0f, ye = 0.0f;
    if (bk < 0.999999f) {
      cy = (1.0f - r - bk) / (1.0f - bk);
      ma = (1.0f - g - bk) / (1.0f - bk);
      ye = (1.0f - b - bk) / (1.0f - bk);
    } else {
      bk = 1.0f;
    }
    // Edits are relative: +50 at full weight takes an ink from 0.4 to 0.6, and an ink at 0 stays
    // 0. Successive bands build on each other's result without clamping in between. The negated
    // test also rejects a NaN weight.
    auto apply = [&](const SelectiveBand& band, float w) {
      if (!(w >= 0.000001f)) return;
      cy += w * (band.cyan / 100.0f) * cy;
      ma += w * (band.magenta / 100.0f) * ma;
      ye += w * (band.yellow / 100.0f) * ye;
      bk += w * (band.black / 100.0f) * bk;
    };
    for (int i = 0; i < 6; ++i) apply(*hue_bands[i], band_weight(h, kBandCentres[i]) * chroma);
    const float l = luma(R, G, B);
    const float wb = std::min(std::max((96.0f - l) / 96.0f, 0.0f), 1.0f);
    const float ww = std::min(std::max((l - 159.0f) / 96.0f, 0.0f), 1.0f);
    const float wn = std::min(std::max(1.0f - std::fabs(l - 128.0f) / 128.0f, 0.0f), 1.0f);
    // The squared weights are shared out over their sum. Luma 48 gives wb 0.5 and wn 0.375, so
    // blacks get 0.64 and neutrals 0.36, the latter reduced further by chroma.
    const float j = std::max(wb * wb + ww * ww + wn * wn, 0.000001f);
    apply(sp.blacks, wb * wb / j);
    apply(sp.neutrals, (1.0f - chroma) * wn * wn / j);
    apply(sp.whites, ww * ww / j);
    cy = runtime::clamp01(cy);
    ma = runtime::clamp01(ma);
    ye = runtime::clamp01(ye);
    bk = runtime::clamp01(bk);
    p[0] = to_byte(255.0f * (1.0f - cy) * (1.0f - bk));
    p[1] = to_byte(255.0f * (1.0f - ma) * (1.0f - bk));
    p[2] = to_byte(255.0f * (1.0f - ye) * (1.0f - bk));
  });
}

void vibrance_kernel(std::span<uint8_t> pixels, const VibranceValues& v) {
  for_pixels(pixels, [&](uint8_t* p) {
    const runtime::Hsl hsl = runtime::bytes_to_hsl(p[0], p[1], p[2]);
    float s = hsl.s;
    // A grey (saturation 0) has no hue to grow toward: it keeps its colour.
    if (v.vibrance > 0.0f && s > 0.0f) {
      // The boost closes part of the gap to full saturation, so dull colours gain most, and hues
      // 20 to 50 get half of it. With s = 0.2 and vibrance 0.5 the result is 0.6, or 0.4 in that
      // range.
      const float f = (hsl.h >= 20.0f && hsl.h <= 50.0f) ? 0.5f : 1.0f;
      s += (1.0f - s) * v.vibrance * f;
    } else if (v.vibrance < 0.0f) {
      s += v.vibrance * s;
    }
    s = runtime::clamp01(s * v.saturation_factor);
    const auto rgb = runtime::hsl_to_rgb(hsl.h, s, hsl.l);
    for (int c = 0; c < 3; ++c) p[c] = to_byte(255.0f * rgb[c]);
  });
}

void photo_filter_kernel(std::span<uint8_t> pixels, const PhotoFilterValues& v) {
  const float d = v.density;
  // The multipliers depend only on the settings, so they are computed once per call. At density
  // 0.25 a tint channel of 0 gives 0.75 and one of 255 gives 1.
  const float mul[3] = {(1.0f - d) + d * v.tint[0] / 255.0f, (1.0f - d) + d * v.tint[1] / 255.0f,
                        (1.0f - d) + d * v.tint[2] / 255.0f};
  for_pixels(pixels, [&](uint8_t* p) {
    const float r = p[0], g = p[1], b = p[2];
    float nr = r * mul[0], ng = g * mul[1], nb = b * mul[2];
    if (v.preserve_luminosity) {
      const float diff = luma(r, g, b) - luma(nr, ng, nb);
      nr += diff;
      ng += diff;
      nb += diff;
    }
    p[0] = to_byte(nr);
    p[1] = to_byte(ng);
    p[2] = to_byte(nb);
  });
}

}  // namespace quorvane::effects
