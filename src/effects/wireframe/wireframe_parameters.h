// Parameters of the wireframe effect ("wireframe", or the "filter" umbrella): detected
// edges drawn as lines of `lineColor` and `thickness` over a background ("source",
// "transparent", or a solid `bgColor` for any other text).
//
// Every key is optional; values are stored as given. The two colours are exactly four
// integers 0..255 (red, green, blue, alpha), with the same texts as every four-byte colour
// ("an array of length 4", "u8", "fewer elements in array").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct WireframeParameters {
  float threshold = 0.15f;
  float thickness = 0.1f;
  std::string thicknessUnit = qj::default_unit_percent();
  std::string background = "solid";
  std::array<uint8_t, 4> bgColor = {0, 0, 0, 255};  // red, green, blue, alpha
  std::array<uint8_t, 4> lineColor = {255, 255, 255, 255};
  bool antialias = true;
};

inline const auto& describe(qj::tag<WireframeParameters>) {
  using R = WireframeParameters;
  static const auto desc = qj::record<R>("WireframeParameters")
                               .field("threshold", &R::threshold)
                               .field("thickness", &R::thickness)
                               .field("thicknessUnit", &R::thicknessUnit)
                               .field("background", &R::background)
                               .field("bgColor", &R::bgColor)
                               .field("lineColor", &R::lineColor)
                               .field("antialias", &R::antialias);
  return desc;
}

std::expected<WireframeParameters, std::string> parse_wireframe_parameters(const qj::Value& v);

}  // namespace quorvane::effects
