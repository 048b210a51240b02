// The gradient lookup table of the gradient map effect: the stops a record names (its own,
// or a built-in gradient preset's), the table options read from the record, and the
// 256-entry RGBA8 table sampled from them that the gradient map pass looks colours up in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "effects/color_stops/color_stops.h"
#include "effects/gradient_map/gradient_map_parameters.h"

namespace quorvane::effects {

inline constexpr size_t kGradientLutSize = 256;

struct GradientLutOptions {
  uint32_t color_space = 0;  // 0 plain RGB, 1 Oklab, 2 HSL (shorter hue path)
  uint32_t loop_mode = 0;    // 0 clamp, 1 repeat, 2 mirror
  float cycles = 1.0f;       // gradient spans over the table
  float offset = 0.0f;       // shift of the table's start along the gradient
  float smoothing = 1.0f;    // handed to the pass unchanged
};

struct GradientLut {
  std::array<std::array<uint8_t, 4>, kGradientLutSize> entries{};
  GradientLutOptions options;
};

// The stops of a built-in gradient preset, or none when no preset has the name (matched
// byte for byte).
std::optional<std::vector<ColorStop>> gradient_preset_stops(std::string_view name);

// "custom" gives the record's own stops; another name a preset's stops, or the record's own
// when no preset has it.
std::vector<ColorStop> gradient_map_stops(const GradientMapParameters& p);

// Colour space "hsl" 2, "oklab" 1, anything else 0; loop mode "repeat" 1, "mirror" 2,
// anything else 0; cycles, offset and smoothing as the record gives them.
GradientLutOptions gradient_map_lut_options(const GradientMapParameters& p);

// Entry k is the gradient's colour at position u = offset + cycles × k / 255, folded into
// 0..1 by the loop mode. Stops are clamped to 0..1 and ordered by position (equal positions
// keep their order); before the first stop its colour, after the last stop its colour,
// between two stops the blend of the earlier stop's `interp` in the colour space. Fewer
// than two stops give black to white.
GradientLut build_gradient_lut(std::span<const ColorStop> stops, const GradientLutOptions& options);

GradientLut gradient_map_lut(const GradientMapParameters& p);

}  // namespace quorvane::effects
