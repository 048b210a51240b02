// One element of a shape layer's list `shapes`: a vector shape with its kind, anchor
// position, box size, anchor inside the box, rotation, colour and opacity, fill or outline,
// outline width, soft edge, and the side and point counts of polygons and stars.
//
// Units: `xUnit`, `yUnit`, `widthUnit` and `heightUnit` absent mean a fraction of the canvas
// side; "%" or "percent" percent of it; any other text pixels (scaled with the render
// scale). `strokeWidthUnit` and `featherUnit` always hold a text: "%"/"percent" is percent
// of the smaller canvas side, anything else pixels. Kinds drawn: "ellipse", "triangle",
// "line", "star", "polygon"; "rectangle" and any other text draw a rectangle. The reader
// clamps nothing: the renderer limits sides and points to 3..16 and the inner ratio to
// 0.05..0.95 where it uses them. Defaults are fixed and do not come from the enclosing
// record's own default fields.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct Shape {
  std::string id;
  std::string kind = "rectangle";
  float x = 0.0f;
  std::optional<std::string> xUnit;
  float y = 0.0f;
  std::optional<std::string> yUnit;
  float width = 0.2f;
  std::optional<std::string> widthUnit;
  float height = 0.2f;
  std::optional<std::string> heightUnit;
  float anchorX = 0.5f;
  float anchorY = 0.5f;
  float rotation = 0.0f;          // degrees
  std::string color = "#ffffff";  // "#rrggbb" or "#rrggbbaa"
  float opacity = 1.0f;
  bool fill = true;
  float strokeWidth = 0.1f;
  std::string strokeWidthUnit = qj::default_unit_percent();
  float feather = 0.0f;
  std::string featherUnit = qj::default_unit_percent();
  uint32_t polygonSides = 5;
  uint32_t starPoints = 5;
  float starInnerRatio = 0.5f;
};

inline const auto& describe(qj::tag<Shape>) {
  using R = Shape;
  static const auto desc = qj::record<R>("Shape")
                               .field("id", &R::id)
                               .field("kind", &R::kind)
                               .field("x", &R::x)
                               .field("xUnit", &R::xUnit)
                               .field("y", &R::y)
                               .field("yUnit", &R::yUnit)
                               .field("width", &R::width)
                               .field("widthUnit", &R::widthUnit)
                               .field("height", &R::height)
                               .field("heightUnit", &R::heightUnit)
                               .field("anchorX", &R::anchorX)
                               .field("anchorY", &R::anchorY)
                               .field("rotation", &R::rotation)
                               .field("color", &R::color)
                               .field("opacity", &R::opacity)
                               .field("fill", &R::fill)
                               .field("strokeWidth", &R::strokeWidth)
                               .field("strokeWidthUnit", &R::strokeWidthUnit)
                               .field("feather", &R::feather)
                               .field("featherUnit", &R::featherUnit)
                               .field("polygonSides", &R::polygonSides)
                               .with(qj::read_lenient_u32)
                               .field("starPoints", &R::starPoints)
                               .with(qj::read_lenient_u32)
                               .field("starInnerRatio", &R::starInnerRatio);
  return desc;
}

// One element. A list of them is declared as std::vector<Shape>: it must be a JSON array,
// and the first failing element ends the read with its text.
std::expected<Shape, std::string> parse_shape(const qj::Value& v);

}  // namespace quorvane::effects
