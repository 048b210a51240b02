// Parameters of the colour replace effect: the pixels similar in colour to a seed pixel
// (optionally only those connected to it) are recoloured, with an optional feathered edge.
// Until a seed has been chosen (`hasSeed` false) the layer passes through unchanged. The
// effect arrives as a "filter" whose parameters also hold `effectType` "color_replace", a
// key this record skips.
//
// Modes: "solid" paints the selection with `replaceColor`; "hue_shift" turns each selected
// pixel's hue by `hueShift` degrees; "colorize" gives it the hue and saturation of
// `replaceColor` (keeping its own lightness while `preserveLuminance`); any other text
// leaves the selection unchanged. The reader clamps nothing (a tolerance above 255 counts as
// 255 in the effect).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct ColorReplaceParameters {
  double seedX = 0.5;       // fraction of the layer width
  double seedY = 0.5;       // fraction of the layer height
  uint32_t tolerance = 32;  // RGB distance in 8-bit units
  bool contiguous = true;
  uint32_t feather = 0;  // pixels; 0 keeps a hard edge
  std::string mode = "solid";
  std::string replaceColor = qj::default_effect_color();  // "#rrggbb"
  double hueShift = 0.0;                                  // degrees
  bool preserveLuminance = true;
  bool hasSeed = false;
};

inline const auto& describe(qj::tag<ColorReplaceParameters>) {
  using R = ColorReplaceParameters;
  static const auto desc = qj::record<R>("ColorReplaceParameters")
                               .field("seedX", &R::seedX)
                               .field("seedY", &R::seedY)
                               .field("tolerance", &R::tolerance)
                               .with(qj::read_lenient_u32)
                               .field("contiguous", &R::contiguous)
                               .field("feather", &R::feather)
                               .with(qj::read_lenient_u32)
                               .field("mode", &R::mode)
                               .field("replaceColor", &R::replaceColor)
                               .field("hueShift", &R::hueShift)
                               .field("preserveLuminance", &R::preserveLuminance)
                               .field("hasSeed", &R::hasSeed);
  return desc;
}

// The form that borrows the value (effect dispatch) and the one that consumes it (the stack
// renderer's residency test, on a copy of the parameters).
std::expected<ColorReplaceParameters, std::string> parse_color_replace_parameters(
    const qj::Value& v);
std::expected<ColorReplaceParameters, std::string> parse_color_replace_parameters(qj::Value&& v);

}  // namespace quorvane::effects
