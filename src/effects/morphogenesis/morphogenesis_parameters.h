// Parameters of the morphogenesis effect: an organic pattern ("labyrinth", "veins", "spots",
// "bubbles", "contours"; any other name draws the labyrinth), optionally steered by the
// source image, output as a two-colour pattern, a duotone or a tint (`outputMode`
// "pattern", "duotone", "tint"; any other name is "pattern"). The reader checks types only:
// it converts no unit and clamps nothing (the effect keeps thickness, bend and source
// influence in 0..1 and the contour density in 1..8).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct MorphogenesisParameters {
  std::string pattern = qj::default_preset_labyrinth();
  float spacing = 6.5f;
  std::string spacingUnit = qj::default_unit_percent();  // of min(width, height)
  float thickness = 0.45f;
  float bend = 0.25f;
  float detail = 0.0f;
  float stretch = 0.0f;
  float angle = 0.0f;  // degrees
  float softness = 0.0f;
  float contourDensity = 3.0f;
  float sourceInfluence = 0.0f;
  float phase = 0.0f;  // cycles; the fractional part is used
  uint32_t seed = 7;
  std::string outputMode = qj::default_output_mode_pattern();
  std::string foregroundColor = qj::default_color_white();
  std::string backgroundColor = "#000000";
  bool invert = false;
};

inline const auto& describe(qj::tag<MorphogenesisParameters>) {
  using R = MorphogenesisParameters;
  static const auto desc = qj::record<R>("MorphogenesisParameters")
                               .field("pattern", &R::pattern)
                               .field("spacing", &R::spacing)
                               .field("spacingUnit", &R::spacingUnit)
                               .field("thickness", &R::thickness)
                               .field("bend", &R::bend)
                               .field("detail", &R::detail)
                               .field("stretch", &R::stretch)
                               .field("angle", &R::angle)
                               .field("softness", &R::softness)
                               .field("contourDensity", &R::contourDensity)
                               .field("sourceInfluence", &R::sourceInfluence)
                               .field("phase", &R::phase)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32)
                               .field("outputMode", &R::outputMode)
                               .field("foregroundColor", &R::foregroundColor)
                               .field("backgroundColor", &R::backgroundColor)
                               .field("invert", &R::invert);
  return desc;
}

std::expected<MorphogenesisParameters, std::string> parse_morphogenesis_parameters(
    const qj::Value& v);

}  // namespace quorvane::effects
