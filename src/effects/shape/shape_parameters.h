// Parameter record of the "shape" effect, which draws a list of vector shapes over the
// frame. The renderer reads only `shapes` (in list order) and `antiAlias`; the fields whose
// keys begin with "default" travel with the effect for the editor's new shapes. The reader
// clamps nothing and checks no text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "effects/shape_elements/shape.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct ShapeParameters {
  std::vector<Shape> shapes;
  bool antiAlias = true;
  std::string defaultKind = "rectangle";
  std::string defaultColor = "#ffffff";
  float defaultOpacity = 1.0f;
  bool defaultFill = true;
  float defaultStrokeWidth = 0.1f;
  std::string defaultStrokeWidthUnit = qj::default_unit_percent();
  uint32_t defaultPolygonSides = 5;
};

inline const auto& describe(qj::tag<ShapeParameters>) {
  using R = ShapeParameters;
  static const auto desc = qj::record<R>("ShapeParameters")
                               .field("shapes", &R::shapes)
                               .field("antiAlias", &R::antiAlias)
                               .field("defaultKind", &R::defaultKind)
                               .field("defaultColor", &R::defaultColor)
                               .field("defaultOpacity", &R::defaultOpacity)
                               .field("defaultFill", &R::defaultFill)
                               .field("defaultStrokeWidth", &R::defaultStrokeWidth)
                               .field("defaultStrokeWidthUnit", &R::defaultStrokeWidthUnit)
                               .field("defaultPolygonSides", &R::defaultPolygonSides)
                               .with(qj::read_lenient_u32);
  return desc;
}

std::expected<ShapeParameters, std::string> parse_shape_parameters(const qj::Value& v);

}  // namespace quorvane::effects
