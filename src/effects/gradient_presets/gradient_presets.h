// Gradient stops as every renderer uses them, and the table of named gradient presets.
//
// A stop list is a vector of GradientStop in ascending position order: colours are
// sRGB-encoded 0..1 (not linear light) and `interpolation` is the easing from this stop to
// the next (the code of the left stop applies to the whole segment).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvane::effects::gradient {

// Easing codes; 0 is shaped by the table's smoothing.
enum StopInterpolation : uint8_t {
  kInterpSmoothing = 0,
  kInterpLinear = 1,
  kInterpSmooth = 2,
  kInterpStep = 3,
  kInterpEaseIn = 4,
  kInterpEaseOut = 5,
};

struct GradientStop {
  float position = 0.0f;
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float alpha = 1.0f;
  uint8_t interpolation = kInterpSmoothing;
};

// The stops of the preset named exactly `name` (case-sensitive), or nothing.
std::optional<std::vector<GradientStop>> gradient_preset_stops(std::string_view name);

// Every preset name, in table order (99 of them).
std::vector<std::string_view> gradient_preset_names();

}  // namespace quorvane::effects::gradient
