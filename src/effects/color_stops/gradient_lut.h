// Gradients from stops: the conversion of the user's ColorStop records, the retro palettes
// as hard-banded stop lists, the sampler (rgb, OKLab and HSL blends) and the cached
// 256-entry RGBA8 lookup table that the gradient map, the dither palettes and other
// colouring effects share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "effects/color_stops/color_stops.h"
#include "effects/gradient_presets/gradient_presets.h"

namespace quorvane::effects::gradient {

enum GradientColorSpace : uint8_t { kSpaceRgb = 0, kSpaceOklab = 1, kSpaceHsl = 2 };
enum GradientLoopMode : uint8_t { kLoopNone = 0, kLoopRepeat = 1, kLoopMirror = 2 };

struct GradientLutParams {
  float smoothing = 1.0f;  // only code-0 segments use it; 1 linear, 0 a hard switch mid-way
  float cycles = 1.0f;     // repeats over the table in repeat and mirror modes; below 1 is 1
  float offset = 0.0f;     // added to the table parameter
  uint8_t color_space = kSpaceRgb;
  uint8_t loop_mode = kLoopNone;
};

// Entry n is the colour at parameter n / 255, red in the lowest byte, alpha in the highest.
using GradientLut = std::array<uint32_t, 256>;

// The user's stops: colour from its hex text (opaque black when unreadable), alpha the
// given one clamped to 0..1 or else the colour's own, position clamped to 0..1, easing
// code from `interp`; stably sorted by position (equal positions keep their order).
std::vector<GradientStop> resolve_color_stops(std::span<const ColorStop> stops);

// A built-in retro palette as hard bands: colour i of n at position i / n, easing "step".
// Nothing for an unknown name or an empty palette.
std::optional<std::vector<GradientStop>> preset_color_stops(std::string_view name);

// The colour (red, green, blue, alpha) at parameter t. `stops` must not be empty.
std::array<float, 4> sample_gradient(std::span<const GradientStop> stops, float t, float smoothing,
                                     uint8_t color_space);

// sRGB-encoded 0..1 to OKLab, and back (clamped to 0..1).
std::array<float, 3> srgb_to_oklab(float red, float green, float blue);
std::array<float, 3> oklab_to_srgb(const std::array<float, 3>& lab);

// The table of a stop list. Tables are kept in a process-wide cache of 64, evicted in
// insertion order. An empty stop list is taken as opaque black to white.
GradientLut build_gradient_lut(std::span<const GradientStop> stops, const GradientLutParams& params);

// Whether the cache holds the table of these stops and params (a lookup that changes
// nothing).
bool gradient_lut_cached(std::span<const GradientStop> stops, const GradientLutParams& params);

// Red, green, blue, alpha bytes of a table entry.
inline std::array<uint8_t, 4> lut_entry(const GradientLut& lut, size_t n) {
  const uint32_t w = lut[n];
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}

}  // namespace quorvane::effects::gradient
