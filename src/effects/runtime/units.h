// Rules that every effect's parameter resolution shares: length units, angles, clamps and
// number conversions. Resolvers are pure: they read their arguments only and never fail.
//
//   - Length units: a unit text exactly "percent" or "%" (byte compare, case-sensitive)
//     makes the value a percentage of a base length (min(width, height) unless the effect
//     names another); any other text ("px", "Percent", "pct" ...) leaves pixels.
//   - Angles in degrees are multiplied by kDegToRad (pi / 180 as a 32-bit float).
//   - A clamp applies the lower bound, then the upper bound.
//   - Rounding is half away from zero; float to integer saturates: NaN gives 0, values
//     above the range its maximum, below it its minimum (0 for unsigned types).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace quorvane::effects::runtime {

inline constexpr float kDegToRad = 0.017453292f;
inline constexpr float kFloatEpsilon = 1.1920929e-7f;  // 2^-23

// The base a percent length refers to.
enum class LengthBasis : uint8_t { min_side = 0, width = 1, height = 2, diagonal = 3 };

constexpr bool is_percent_unit(std::string_view unit) {
  return unit == "percent" || unit == "%";
}

// value x base / 100 when `unit` is a percent unit; otherwise `value` unchanged.
float resolve_percent_length(float value, std::string_view unit, LengthBasis basis, uint32_t width,
                             uint32_t height);
inline float resolve_percent_length(float value, std::string_view unit, uint32_t width,
                                    uint32_t height) {
  return resolve_percent_length(value, unit, LengthBasis::min_side, width, height);
}

// Only "%" means percent ("percent" is pixels): the optics glows and flares.
float resolve_percent_sign_length(float value, std::string_view unit, uint32_t width,
                                  uint32_t height);
// Only "px" means pixels; any other text is percent of min(width, height).
float resolve_px_or_percent_length(float value, std::string_view unit, uint32_t width,
                                   uint32_t height);

// The factor by which a render at `render_scale` (its size over the full size) draws lengths
// given in pixels: the scale itself, 0 for a scale that is not above 0. A reduced preview then
// draws a pixel length at the size it has in the full render; percent lengths are relative to
// the frame already and keep their value.
inline float pixel_length_factor(float render_scale) {
  return render_scale > 0.0f ? render_scale : 0.0f;
}
// `value` (in place) for a render at `render_scale`: multiplied by `pixel_length_factor` unless
// `unit` is a percent unit.
inline void scale_pixel_length(float& value, std::string_view unit, float render_scale) {
  if (!is_percent_unit(unit)) value *= pixel_length_factor(render_scale);
}

inline float deg_to_rad(float degrees) {
  return degrees * kDegToRad;
}

// Degrees to radians, where an angle that is not finite (1e39 in a project reads as infinity)
// has no direction and counts as 0.
inline float finite_deg_to_rad(float degrees) {
  return std::isfinite(degrees) ? deg_to_rad(degrees) : 0.0f;
}

// The fraction of a turn: the remainder of division by 1, plus 1 when negative. A turn that is
// not finite has no fraction and counts as 0.
inline float wrap_turns(float turns) {
  if (!std::isfinite(turns)) return 0.0f;
  float r = std::fmod(turns, 1.0f);
  if (r < 0.0f) r += 1.0f;
  return r;
}

// Lower bound first, then upper bound (NaN passes through).
template <class T>
constexpr T clamp_range(T v, T lo, T hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}
inline float clamp01(float v) {
  return clamp_range(v, 0.0f, 1.0f);
}

// Half away from zero (std::round's rule).
inline float round_half_away(float v) {
  return std::round(v);
}
inline double round_half_away(double v) {
  return std::round(v);
}

template <class Int, class F>
constexpr Int saturate_cast(F v) {
  static_assert(std::numeric_limits<Int>::is_integer);
  if (v != v) return 0;
  if (v <= static_cast<F>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (v >= static_cast<F>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}
inline int32_t saturate_i32(float v) {
  return saturate_cast<int32_t>(v);
}
inline uint32_t saturate_u32(float v) {
  return saturate_cast<uint32_t>(v);
}
// Rounded first, then saturated.
inline int32_t round_to_i32(float v) {
  return saturate_i32(round_half_away(v));
}
inline uint32_t round_to_u32(float v) {
  return saturate_u32(round_half_away(v));
}

// A channel value: rounded half away from zero, clamped to 0..255; NaN gives 0.
inline uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;  // NaN and negatives
  if (v >= 255.0f) return 255;
  const int i = static_cast<int>(v);  // truncation; v - i is exact here
  return static_cast<uint8_t>(i + (v - static_cast<float>(i) >= 0.5f ? 1 : 0));
}

}  // namespace quorvane::effects::runtime
