/*
 * Turns packed pixels into the integers that sorting compares, and a parameter record into the
 * units later stages read. `sort_key_value` hands hue to `pixel_hue`, computes saturation in
 * floats and reads the remaining keys straight from the bytes. `resolve_pixel_sort_parameters`
 * edits a copy and has to settle the trigger before it scales the thresholds, because the scale
 * depends on the trigger's key code.
 */
#include "effects/pixel_sort/sort_keys.h"

#include <algorithm>
#include <cmath>

namespace quorvane::effects {

namespace {

inline uint32_t channel(uint32_t packed, int i) { return (packed >> (8 * i)) & 0xFFu; }

// Truncation toward zero with NaN as 0, saturating.
inline int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t pixel_hue(uint32_t packed) {
  const float r = static_cast<float>(channel(packed, 0)) / 255.0f;
  const float g = static_cast<float>(channel(packed, 1)) / 255.0f;
  const float b = static_cast<float>(channel(packed, 2)) / 255.0f;
  const float mx = std::max({r, g, b});
  const float mn = std::min({r, g, b});
  const float d = mx - mn;
  if (d == 0.0f) return 0;
  float h;
  if (r == mx) {
    // Adding 360 before the modulo keeps the result from going negative when blue exceeds green:
    // (1, 0, 0.5) gives −30 + 360 = 330, while pure red gives 360, which wraps to 0.
    h = std::fmod((g - b) / d * 60.0f + 360.0f, 360.0f);
  } else if (g != mx) {
    h = std::fmod((r - g) / d * 60.0f + 240.0f, 360.0f);
  } else {
    h = std::fmod((b - r) / d * 60.0f + 120.0f, 360.0f);
  }
  return to_i32(h);
}

int32_t sort_key_value(uint32_t code, uint32_t packed) {
  const uint32_t r = channel(packed, 0), g = channel(packed, 1), b = channel(packed, 2);
  switch (code) {
    case 1:
      return pixel_hue(packed);
    case 2: {
      const uint32_t mx = std::max({r, g, b});
      if (mx == 0) return 0;
      const float fmx = static_cast<float>(mx) / 255.0f;
      const float fmn = static_cast<float>(std::min({r, g, b})) / 255.0f;
      // Chroma over maximum, truncated: (200, 100, 50) gives 150 / 200 × 255 = 191.25, so 191. The
      // early return for black avoids dividing by zero.
      return to_i32((fmx - fmn) / fmx * 255.0f);
    }
    case 3:
      return static_cast<int32_t>(std::max({r, g, b}));
    case 4:
      return static_cast<int32_t>(r);
    case 5:
      return static_cast<int32_t>(g);
    case 6:
      return static_cast<int32_t>(b);
    case 7:
      return static_cast<int32_t>(r + g + b);
    case 8:
      return static_cast<int32_t>(std::min({r, g, b}));
    case 9:
      return static_cast<int32_t>(channel(packed, 3));
    default:
      return 0;
  }
}

PixelSortParameters resolve_pixel_sort_parameters(const PixelSortParameters& p) {
  PixelSortParameters r = p;
  const float m = static_cast<float>(std::min(std::max(p.image_width, 0), std::max(p.image_height, 0)));
  auto to_px = [m](float& value, std::string& unit) {
    if (unit == "percent" || unit == "%") value = value * m / 100.0f;
    // The unit changes even when the value was already in pixels. Resolving twice therefore leaves
    // these lengths alone, but would scale the thresholds a second time.
    unit = "px";
  };
  to_px(r.wavelength, r.wavelengthUnit);
  to_px(r.amplitude, r.amplitudeUnit);
  to_px(r.rainNoiseAmplitude, r.rainNoiseAmplitudeUnit);
  if (r.trigger == "matchSort") r.trigger = r.sortBy == "random" ? "brightness" : r.sortBy;
  const auto k = static_cast<uint32_t>(parse_sort_key(r.trigger));
  const float scale = k == 1 ? 360.0f : k == 7 ? 255.0f * 3.0f : 255.0f;
  r.thresholdLower = r.thresholdLower / 100.0f * scale;
  r.thresholdUpper = r.thresholdUpper / 100.0f * scale;
  return r;
}

}  // namespace quorvane::effects
