// Parameters of the halftone effect, the member "halftone" of the "texture" umbrella (its
// `effectType` key is skipped): a print-like screening of the image into cells of a shape
// (`pattern`: "dot", "line", "square", "cross", "diamond", "ring", "ellipse", "euclidean";
// anything else is drawn as "dot"), in the colour mode "mono", "duotone" or "cmyk", with a
// screen angle and an offset per cyan, magenta, yellow and black plate, and a set of
// print-simulation amounts.
//
// The reader stores every value as read (angles in degrees, `dotSize` in its unit, texts
// unchecked); `printSeed` is read leniently. The effect clamps threshold, dot gain and the
// print amounts to 0..1 and the plate offsets to -64..64.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct HalftoneParameters {
  std::string pattern = qj::default_pattern_dot();
  float angle = 45.0f;
  float dotSize = 0.8f;
  std::string dotSizeUnit = qj::default_unit_percent();
  float threshold = 0.5f;
  std::string printColorMode = "mono";
  std::string printInkColor = "#000000";
  std::string printPaperColor = "#ffffff";
  bool registrationMarks = false;
  float cyanAngle = 15.0f;
  float magentaAngle = 75.0f;
  float yellowAngle = 0.0f;
  float blackAngle = 45.0f;
  float cyanOffsetX = 0.0f;
  float cyanOffsetY = 0.0f;
  float magentaOffsetX = 0.0f;
  float magentaOffsetY = 0.0f;
  float yellowOffsetX = 0.0f;
  float yellowOffsetY = 0.0f;
  float blackOffsetX = 0.0f;
  float blackOffsetY = 0.0f;
  float dotGain = 0.18f;
  float printBlackGeneration = 0.72f;
  float printInkLimit = 0.72f;
  float printPlateCurve = 0.46f;
  float printTrapping = 0.1f;
  float printOverprint = 0.72f;
  float printPaperAbsorption = 0.24f;
  float printRegistrationDrift = 0.16f;
  uint32_t printSeed = 0;
};

inline const auto& describe(qj::tag<HalftoneParameters>) {
  using R = HalftoneParameters;
  static const auto desc = qj::record<R>("HalftoneParameters")
                               .field("pattern", &R::pattern)
                               .field("angle", &R::angle)
                               .field("dotSize", &R::dotSize)
                               .field("dotSizeUnit", &R::dotSizeUnit)
                               .field("threshold", &R::threshold)
                               .field("printColorMode", &R::printColorMode)
                               .field("printInkColor", &R::printInkColor)
                               .field("printPaperColor", &R::printPaperColor)
                               .field("registrationMarks", &R::registrationMarks)
                               .field("cyanAngle", &R::cyanAngle)
                               .field("magentaAngle", &R::magentaAngle)
                               .field("yellowAngle", &R::yellowAngle)
                               .field("blackAngle", &R::blackAngle)
                               .field("cyanOffsetX", &R::cyanOffsetX)
                               .field("cyanOffsetY", &R::cyanOffsetY)
                               .field("magentaOffsetX", &R::magentaOffsetX)
                               .field("magentaOffsetY", &R::magentaOffsetY)
                               .field("yellowOffsetX", &R::yellowOffsetX)
                               .field("yellowOffsetY", &R::yellowOffsetY)
                               .field("blackOffsetX", &R::blackOffsetX)
                               .field("blackOffsetY", &R::blackOffsetY)
                               .field("dotGain", &R::dotGain)
                               .field("printBlackGeneration", &R::printBlackGeneration)
                               .field("printInkLimit", &R::printInkLimit)
                               .field("printPlateCurve", &R::printPlateCurve)
                               .field("printTrapping", &R::printTrapping)
                               .field("printOverprint", &R::printOverprint)
                               .field("printPaperAbsorption", &R::printPaperAbsorption)
                               .field("printRegistrationDrift", &R::printRegistrationDrift)
                               .field("printSeed", &R::printSeed)
                               .with(qj::read_lenient_u32);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<HalftoneParameters, std::string> parse_halftone_parameters(const qj::Value& v);

}  // namespace quorvane::effects
