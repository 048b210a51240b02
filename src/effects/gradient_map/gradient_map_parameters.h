// Parameters of the gradient map effect: every pixel's colour is replaced by the colour of
// a gradient at the pixel's luminance. `preset` "custom" uses `stops`; any other text is
// looked up among the built-in gradient presets, then the built-in palettes, and falls back
// to `stops` when it names neither (fewer than two stops give black to white). The reader
// only reads and defaults: it resolves no preset and clamps nothing (the effect clamps
// `strength` to 0..1 and leaves the frame unchanged at 0; `alphaMode` "cutout" is the one
// special alpha handling).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "effects/color_stops/color_stops.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct GradientMapParameters {
  std::string preset = qj::default_mode_duotone();
  std::vector<ColorStop> stops;
  float smoothing = 1.0f;
  float strength = 1.0f;
  std::string colorSpace = qj::default_color_space_oklab();  // or "hsl"; else plain RGB
  std::string loopMode = "none";                             // "repeat", "mirror"
  float cycles = 1.0f;
  float offset = 0.0f;
  std::string alphaMode = "opacity";
};

inline const auto& describe(qj::tag<GradientMapParameters>) {
  using R = GradientMapParameters;
  static const auto desc = qj::record<R>("GradientMapParameters")
                               .field("preset", &R::preset)
                               .field("stops", &R::stops)
                               .field("smoothing", &R::smoothing)
                               .field("strength", &R::strength)
                               .field("colorSpace", &R::colorSpace)
                               .field("loopMode", &R::loopMode)
                               .field("cycles", &R::cycles)
                               .field("offset", &R::offset)
                               .field("alphaMode", &R::alphaMode);
  return desc;
}

std::expected<GradientMapParameters, std::string> parse_gradient_map_parameters(const qj::Value& v);

}  // namespace quorvane::effects
