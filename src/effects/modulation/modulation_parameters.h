// Parameters of the modulation effect, a frequency modulation of the layer: a carrier of
// scan lines (or of square stamps or short segments placed along them, or of rings and rays
// around a centre) runs across the layer, the source's brightness bends the carrier's phase
// as each line is walked, and the carrier is coloured with two colours or through a
// gradient palette. `palette` names a built-in gradient or palette; `stops` are used when
// it names none. The reader checks types and the four closed enumerations only: it converts
// no unit and clamps nothing.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "effects/color_stops/color_stops.h"
#include "effects/shared/enumerations.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct ModulationParameters {
  float lineCount = 2.4f;    // how many carrier lines cross the layer
  float lineDensity = 0.3f;  // negative: darkness drives the carrier
  float warpStrength = 0.9f;
  float phase = 0.0f;           // cycles
  float phaseScale = 1.0f;      // also given as "animationSpeed"
  float lineAngle = 70.0f;      // degrees
  float scanDirection = 70.0f;  // degrees
  float lineSharpness = 6.0f;   // exponent of the raised-cosine line profile
  ModulationCarrierShape carrierShape = ModulationCarrierShape::pixels;
  ModulationBroadcastMode broadcastMode = ModulationBroadcastMode::linear;
  float centerX = 0.5f;
  float centerY = 0.5f;
  float pixelsPerLine = 112.0f;
  float pixelSize = 0.5f;
  std::string pixelSizeUnit = qj::default_unit_percent();  // of min(width, height)
  float lumaFloor = 0.02f;
  bool maskToAlpha = false;
  ModulationColorMode colorMode = ModulationColorMode::gradient_palette;
  std::string palette = "risoInkTealPinkYellow";
  std::vector<ColorStop> stops;
  ModulationColorSource colorSource = ModulationColorSource::luma;
  std::array<uint8_t, 4> lineColor = {235, 238, 255, 255};  // red, green, blue, alpha
  std::array<uint8_t, 4> backgroundColor = {5, 7, 18, 255};
  float colorPhase = 0.0f;
  float colorScale = 1.0f;
  float colorContrast = 0.8f;
  float rgbChromaOffset = 0.0f;  // pixels; 0 turns the split off
};

inline const auto& describe(qj::tag<ModulationParameters>) {
  using R = ModulationParameters;
  static const auto desc = qj::record<R>("ModulationParameters")
                               .field("lineCount", &R::lineCount)
                               .field("lineDensity", &R::lineDensity)
                               .field("warpStrength", &R::warpStrength)
                               .field("phase", &R::phase)
                               .field("phaseScale", &R::phaseScale)
                               .alias("animationSpeed")
                               .field("lineAngle", &R::lineAngle)
                               .field("scanDirection", &R::scanDirection)
                               .field("lineSharpness", &R::lineSharpness)
                               .field("carrierShape", &R::carrierShape)
                               .field("broadcastMode", &R::broadcastMode)
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY)
                               .field("pixelsPerLine", &R::pixelsPerLine)
                               .field("pixelSize", &R::pixelSize)
                               .field("pixelSizeUnit", &R::pixelSizeUnit)
                               .field("lumaFloor", &R::lumaFloor)
                               .field("maskToAlpha", &R::maskToAlpha)
                               .field("colorMode", &R::colorMode)
                               .field("palette", &R::palette)
                               .field("stops", &R::stops)
                               .field("colorSource", &R::colorSource)
                               .field("lineColor", &R::lineColor)
                               .field("backgroundColor", &R::backgroundColor)
                               .field("colorPhase", &R::colorPhase)
                               .field("colorScale", &R::colorScale)
                               .field("colorContrast", &R::colorContrast)
                               .field("rgbChromaOffset", &R::rgbChromaOffset);
  return desc;
}

std::expected<ModulationParameters, std::string> parse_modulation_parameters(const qj::Value& v);

}  // namespace quorvane::effects
