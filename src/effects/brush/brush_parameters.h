// Parameters of the brush effect: the recorded dabs to paint and the brush settings of the
// layer. Drawing reads `strokes` alone (each dab carries its own size, hardness, colour and
// so on); the seven settings have the same defaults as a dab's members and are carried
// with the record for the brush tool, but a dab without a size does not take
// `defaultSize`. The reader clamps nothing and checks no text.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "effects/brush/brush_strokes.h"
#include "json/record.h"

namespace quorvane::effects {

struct BrushParameters {
  std::vector<BrushStroke> strokes;
  float defaultSize = 8.0f;
  std::string defaultSizeUnit = qj::default_unit_percent();  // "%"/"percent" or pixels
  float defaultHardness = 0.7f;
  std::string defaultColor = "#ffffff";
  float defaultOpacity = 1.0f;
  std::string defaultShape = qj::default_round();
  std::string defaultMode = "normal";
};

inline const auto& describe(qj::tag<BrushParameters>) {
  using R = BrushParameters;
  static const auto desc = qj::record<R>("BrushParameters")
                               .field("strokes", &R::strokes)
                               .field("defaultSize", &R::defaultSize)
                               .field("defaultSizeUnit", &R::defaultSizeUnit)
                               .field("defaultHardness", &R::defaultHardness)
                               .field("defaultColor", &R::defaultColor)
                               .field("defaultOpacity", &R::defaultOpacity)
                               .field("defaultShape", &R::defaultShape)
                               .field("defaultMode", &R::defaultMode);
  return desc;
}

std::expected<BrushParameters, std::string> parse_brush_parameters(const qj::Value& v);

}  // namespace quorvane::effects
