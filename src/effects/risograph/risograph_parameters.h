// Parameters of the "risograph" effect (also reached through the "texture" umbrella, whose
// `effectType` key the record skips): the image is split into up to four spot inks, each
// optionally screened as halftone dots at its own angle, shifted against the others
// (misregistration) and stacked on a paper colour, with a group of print-simulation
// controls.
//
// Every key is optional. The reader clamps nothing and accepts any text: `palette` names a
// built-in palette, a gradient preset (the "risoInk..." ink sets among them) or "custom",
// which takes the ink colours from `stops`. `colorCount`, `registrationSeed` and
// `printSeed` are read leniently (rounded, clamped to 0..4294967295).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "effects/color_stops/color_stops.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct RisographParameters {
  uint32_t colorCount = 2;
  float misregistration = 0.3f;
  std::string misregistrationUnit = qj::default_unit_percent();
  std::string misregistrationDirection = "random";
  bool halftone = true;
  float dotSize = 0.4f;
  std::string dotSizeUnit = qj::default_unit_percent();
  float risoInk1Angle = 15.0f;
  float risoInk2Angle = 75.0f;
  float risoInk3Angle = 0.0f;
  float risoInk4Angle = 45.0f;
  float paperGrain = 0.4f;
  float saturation = 1.1f;
  float risoInkDensity = 0.92f;
  float risoInkSpread = 0.16f;
  float risoInkTexture = 0.12f;
  std::string palette = "risoInkBlackPink";
  std::vector<ColorStop> stops;
  std::string paperColor = "#ffffff";
  float registrationChaos = 0.0f;
  uint32_t registrationSeed = 0;
  float registrationPhase = 0.0f;
  float printBlackGeneration = 0.72f;
  float printInkLimit = 0.72f;
  float printPlateCurve = 0.46f;
  float printTrapping = 0.1f;
  float printOverprint = 0.72f;
  float printPaperAbsorption = 0.24f;
  float printRegistrationDrift = 0.16f;
  uint32_t printSeed = 0;
};

inline const auto& describe(qj::tag<RisographParameters>) {
  using R = RisographParameters;
  static const auto desc = qj::record<R>("RisographParameters")
                               .field("colorCount", &R::colorCount)
                               .with(qj::read_lenient_u32)
                               .field("misregistration", &R::misregistration)
                               .field("misregistrationUnit", &R::misregistrationUnit)
                               .field("misregistrationDirection", &R::misregistrationDirection)
                               .field("halftone", &R::halftone)
                               .field("dotSize", &R::dotSize)
                               .field("dotSizeUnit", &R::dotSizeUnit)
                               .field("risoInk1Angle", &R::risoInk1Angle)
                               .field("risoInk2Angle", &R::risoInk2Angle)
                               .field("risoInk3Angle", &R::risoInk3Angle)
                               .field("risoInk4Angle", &R::risoInk4Angle)
                               .field("paperGrain", &R::paperGrain)
                               .field("saturation", &R::saturation)
                               .field("risoInkDensity", &R::risoInkDensity)
                               .field("risoInkSpread", &R::risoInkSpread)
                               .field("risoInkTexture", &R::risoInkTexture)
                               .field("palette", &R::palette)
                               .field("stops", &R::stops)
                               .field("paperColor", &R::paperColor)
                               .field("registrationChaos", &R::registrationChaos)
                               .field("registrationSeed", &R::registrationSeed)
                               .with(qj::read_lenient_u32)
                               .field("registrationPhase", &R::registrationPhase)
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

std::expected<RisographParameters, std::string> parse_risograph_parameters(const qj::Value& v);

}  // namespace quorvane::effects
