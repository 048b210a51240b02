// Parameters of the layer style effect: one record for its three styles, a drop shadow
// (offsets, `spread`), an outer glow (`glowSpread`) and a stroke (`strokeWidth`,
// `strokePosition` "inside", "center" or "outside"). `effectType` names the style; the
// dispatchers send "drop_shadow" down a path of its own and every other value to the
// layer style compositor, which rejects a name it does not know.
//
// The reader stores every value as read. Offsets are fractions of the shorter image side;
// the four unit fields take "%" or "percent" as percent of the shorter image side and any
// other text as pixels. `opacity` and the offsets are 64-bit floats.
#pragma once

#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct LayerStyleParameters {
  std::string effectType = "drop_shadow";
  std::string color = "#000000";
  double opacity = 1.0;
  double offsetX = 0.0;
  double offsetY = 0.0;
  float spread = 0.0f;
  std::string spreadUnit = qj::default_unit_percent();
  float blurRadius = 0.8f;
  std::string blurRadiusUnit = qj::default_unit_percent();
  float strokeWidth = 0.2f;
  std::string strokeWidthUnit = qj::default_unit_percent();
  std::string strokePosition = "outside";
  float glowSpread = 0.4f;
  std::string glowSpreadUnit = qj::default_unit_percent();
};

inline const auto& describe(qj::tag<LayerStyleParameters>) {
  using R = LayerStyleParameters;
  static const auto desc = qj::record<R>("LayerStyleParameters")
                               .field("effectType", &R::effectType)
                               .field("color", &R::color)
                               .field("opacity", &R::opacity)
                               .field("offsetX", &R::offsetX)
                               .field("offsetY", &R::offsetY)
                               .field("spread", &R::spread)
                               .field("spreadUnit", &R::spreadUnit)
                               .field("blurRadius", &R::blurRadius)
                               .field("blurRadiusUnit", &R::blurRadiusUnit)
                               .field("strokeWidth", &R::strokeWidth)
                               .field("strokeWidthUnit", &R::strokeWidthUnit)
                               .field("strokePosition", &R::strokePosition)
                               .field("glowSpread", &R::glowSpread)
                               .field("glowSpreadUnit", &R::glowSpreadUnit);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<LayerStyleParameters, std::string> parse_layer_style_parameters(const qj::Value& v);

}  // namespace quorvane::effects
