// Parameters of the cross-hatching effect, the member "cross_hatching" of the "texture"
// umbrella (its `effectType` key is skipped): up to four layers of parallel hatch lines at
// different angles, each drawn only where the image is dark enough.
//
// `style` picks the layer angles ("classic" 45/135/90/0 degrees, "diagonal", "etching", or
// "custom" with `customAngles`; anything else is "classic"); `background` is "whitePaper",
// "blackPaper" or "transparent"; `printColorMode` "duotone" draws `printInkColor` on
// `printPaperColor`, anything else the black-and-white scheme. `layerCount` is read
// leniently (any number, rounded half away from zero and clamped to u32); `customAngles`
// is a JSON array of exactly four numbers. Everything else is stored as read. Unit fields:
// "%" or "percent" is percent of the shorter image side, any other text pixels.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct CrossHatchingParameters {
  std::string style = "classic";
  uint32_t layerCount = 3;  // the effect draws 1..4
  float lineSpacing = 0.4f;
  std::string lineSpacingUnit = qj::default_unit_percent();
  float lineThickness = 0.15f;
  std::string lineThicknessUnit = qj::default_unit_percent();
  float threshold = 0.5f;
  float hatchInkDensity = 0.92f;
  float hatchOverprint = 0.35f;
  float hatchLineRoughness = 0.12f;
  float hatchEdgeBoost = 0.18f;
  std::string background = "whitePaper";
  std::array<float, 4> customAngles = {45.0f, 135.0f, 90.0f, 0.0f};  // degrees, layers 1..4
  std::string printColorMode = "mono";
  std::string printInkColor = "#000000";
  std::string printPaperColor = "#ffffff";
};

inline const auto& describe(qj::tag<CrossHatchingParameters>) {
  using R = CrossHatchingParameters;
  static const auto desc = qj::record<R>("CrossHatchingParameters")
                               .field("style", &R::style)
                               .field("layerCount", &R::layerCount)
                               .with(qj::read_lenient_u32)
                               .field("lineSpacing", &R::lineSpacing)
                               .field("lineSpacingUnit", &R::lineSpacingUnit)
                               .field("lineThickness", &R::lineThickness)
                               .field("lineThicknessUnit", &R::lineThicknessUnit)
                               .field("threshold", &R::threshold)
                               .field("hatchInkDensity", &R::hatchInkDensity)
                               .field("hatchOverprint", &R::hatchOverprint)
                               .field("hatchLineRoughness", &R::hatchLineRoughness)
                               .field("hatchEdgeBoost", &R::hatchEdgeBoost)
                               .field("background", &R::background)
                               .field("customAngles", &R::customAngles)
                               .field("printColorMode", &R::printColorMode)
                               .field("printInkColor", &R::printInkColor)
                               .field("printPaperColor", &R::printPaperColor);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<CrossHatchingParameters, std::string> parse_cross_hatching_parameters(
    const qj::Value& v);

}  // namespace quorvane::effects
