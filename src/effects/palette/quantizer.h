// The dither quantiser: the small set of target colours every dither method snaps to, per
// channel grey levels ("levels") or a list of colours ("palette": a built-in retro palette,
// a gradient preset sampled at paletteCount points, or the user's stops). Targets are kept
// twice: the exact output values and their twins after the tone curve (gamma), the space in
// which probes and residuals live. `Snap` picks the nearest target; ties keep the lower
// index; palette cycling rotates only the colour written, never the residual's target.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "effects/color_stops/color_stops.h"
#include "effects/dither/dither_parameters.h"

namespace quorvane::effects {

using Rgb = std::array<float, 3>;

enum class QuantForm : uint8_t { levels, palette };
enum QuantDistance : uint8_t { kDistRgb = 0, kDistWeighted = 1, kDistLuminance = 2, kDistOklab = 3 };

struct Quantizer {
  QuantForm form = QuantForm::levels;
  // Levels form: grey steps; palette form: colours (0..255 floats).
  std::vector<float> levels, levels_adj;
  std::vector<Rgb> colors, colors_adj, oklab;
  uint8_t distance = kDistRgb;  // palette form only
  float gamma = 1.0f;
  float step = 255.0f;
  uint32_t cycle_offset = 0;
  float gate = 0.0f;
  Rgb background{0.0f, 0.0f, 0.0f};
  bool identity_gamma = true;
  bool band = false;

  size_t count() const { return form == QuantForm::levels ? levels.size() : colors.size(); }
  // The tone curve on one 0..255 value.
  float adjust(float v) const;
  // True when the pre-gate sends a pixel of these bytes to the background colour.
  bool gated(uint8_t r, uint8_t g, uint8_t b) const;
};

Quantizer build_quantizer(const DitherParameters& p, float gamma);

// Colours of a palette name: a built-in palette whole; otherwise "custom" (the user's
// stops), a gradient preset, or the user's stops, sampled at clamp(count, 2, 32) points.
// Black and white when the stops fall back to an empty list.
std::vector<Rgb> resolve_palette_colors(std::string_view palette, std::span<const ColorStop> stops,
                                        uint32_t count);

// A copy with R, G and B replaced by the rounded Rec. 709 grey; alpha kept.
std::vector<uint8_t> convert_to_mono(std::span<const uint8_t> rgba);

// OKLab of a 0..255 colour (each channel clamped to 0..1 first).
Rgb oklab_of_bytes(const Rgb& c);

// The snap bound to one quantiser for one kernel call.
struct SnapResult {
  Rgb out;     // the colour to write (0..255)
  Rgb target;  // the working-space target the residual is taken from
};

class Snap {
 public:
  explicit Snap(const Quantizer& q);
  SnapResult operator()(const Rgb& probe) const;

 private:
  enum class Variant : uint8_t { levels, band, rgb, weighted, luminance, oklab };
  const Quantizer& q_;
  Variant variant_;
};

// Rec. 709 luma of 0..255 values.
inline float luma709(float r, float g, float b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// Round half away from zero, clamp to 0..255.
inline uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v + 0.5f);
}

}  // namespace quorvane::effects
