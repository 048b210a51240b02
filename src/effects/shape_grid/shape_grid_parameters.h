// Parameters of the "shape_grid" effect: the image is divided into a grid of cells,
// optionally rotated, and each cell is drawn as a symbol ("dots", "crosses", "lines",
// "diamonds", "dominoes", "rings", "triangles", "sparkles", any other text a mixture) on the
// paper colour; the symbol grows where the source is dark, takes the source's colour (or
// `printInkColor` with "mono") and may be shaded by a relief light.
//
// Every key is optional; values are stored as given (no range limits, no unit resolved, no
// colour parsed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct ShapeGridParameters {
  std::string shapeSet = "crosses";
  float shapeCellSize = 1.8f;
  std::string shapeCellSizeUnit = qj::default_unit_percent();
  float shapeAngle = 0.0f;
  float shapeGap = 0.06f;
  float shapeDensity = 1.35f;
  float shapeRelief = 0.0f;
  float shapeLightAngle = 135.0f;
  std::string shapeColorMode = "source";
  std::string printInkColor = "#141414";
  std::string printPaperColor = "#edf0f2";
};

inline const auto& describe(qj::tag<ShapeGridParameters>) {
  using R = ShapeGridParameters;
  static const auto desc = qj::record<R>("ShapeGridParameters")
                               .field("shapeSet", &R::shapeSet)
                               .field("shapeCellSize", &R::shapeCellSize)
                               .field("shapeCellSizeUnit", &R::shapeCellSizeUnit)
                               .field("shapeAngle", &R::shapeAngle)
                               .field("shapeGap", &R::shapeGap)
                               .field("shapeDensity", &R::shapeDensity)
                               .field("shapeRelief", &R::shapeRelief)
                               .field("shapeLightAngle", &R::shapeLightAngle)
                               .field("shapeColorMode", &R::shapeColorMode)
                               .field("printInkColor", &R::printInkColor)
                               .field("printPaperColor", &R::printPaperColor);
  return desc;
}

std::expected<ShapeGridParameters, std::string> parse_shape_grid_parameters(const qj::Value& v);

}  // namespace quorvane::effects
