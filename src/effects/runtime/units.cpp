/*
 * Turns a length and its unit text into pixels; the resolvers differ in which texts count as
 * percent, so "percent" scales in the first and third but passes through unchanged in the second.
 */
#include "effects/runtime/units.h"

#include <algorithm>

namespace quorvane::effects::runtime {

float resolve_percent_length(float value, std::string_view unit, LengthBasis basis, uint32_t width,
                             uint32_t height) {
  if (!is_percent_unit(unit)) return value;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  float base = 0.0f;
  switch (basis) {
    case LengthBasis::min_side:
      base = static_cast<float>(std::min(width, height));
      break;
    case LengthBasis::width:
      base = w;
      break;
    case LengthBasis::height:
      base = h;
      break;
    case LengthBasis::diagonal:
      base = std::sqrt(w * w + h * h);
      break;
  }
  return value * base / 100.0f;
}

float resolve_percent_sign_length(float value, std::string_view unit, uint32_t width,
                                  uint32_t height) {
  if (unit != "%") return value;
  return value * static_cast<float>(std::min(width, height)) / 100.0f;
}

float resolve_px_or_percent_length(float value, std::string_view unit, uint32_t width,
                                   uint32_t height) {
  if (unit == "px") return value;
  // Divides before multiplying, unlike the two resolvers above; float rounding can make the two
  // orders differ in the last bit, so they are not interchangeable.
  return value / 100.0f * static_cast<float>(std::min(width, height));
}

}  // namespace quorvane::effects::runtime
