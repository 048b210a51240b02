// Small vector helpers of the mesh builders (three floats, no SIMD).
#pragma once

#include <cmath>
#include <optional>
#include <string_view>

#include "effects/scene3d/mesh/scene_mesh.h"

namespace quorvane::effects::scene3d {

inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scale(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
// Vectors of length at most 1e-6 normalise to zero.
inline Vec3 normalize_or_zero(const Vec3& a) {
  const float len = length(a);
  if (!(len > 0.000001f)) return {0.0f, 0.0f, 0.0f};
  return scale(a, 1.0f / len);
}

// A decimal floating-point text as a number ("inf", "infinity" and "nan" included, any case;
// no white space, no hexadecimal), or none.
std::optional<float> parse_decimal_f32(std::string_view text);

// The value at a dotted key path of nested objects, or null when a level is missing.
const qj::Value* find_param(const qj::Value& parameters, std::string_view key_path);

}  // namespace quorvane::effects::scene3d
