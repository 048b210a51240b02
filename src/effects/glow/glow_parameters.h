// Parameters of the glow effect: a tinted glow over the bright parts of the image, with a
// threshold and its softness, a radius, and an elongation along an angle. The built-in
// presets reach it through the "surface" umbrella (`effectType` "glow"); that key, and any
// other key the record does not know (the presets also store `falloff`), is skipped.
//
// The reader stores every value as read; the effect limits intensity, threshold and
// softness to 0..1 and the aspect ratio to 1..4, takes a negative radius as 0, reads
// `radiusUnit` "%" as percent of the shorter image side (any other text: pixels) and a
// malformed tint as white.
#pragma once

#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct GlowParameters {
  float intensity = 0.75f;
  float threshold = 0.25f;
  float softness = 0.55f;
  float radius = 18.0f;
  std::string radiusUnit = qj::default_unit_percent();
  std::string tint = "#DCEBFF";  // "#rrggbb"
  float angle = 0.0f;            // degrees
  float aspectRatio = 2.4f;
};

inline const auto& describe(qj::tag<GlowParameters>) {
  using R = GlowParameters;
  static const auto desc = qj::record<R>("GlowParameters")
                               .field("intensity", &R::intensity)
                               .field("threshold", &R::threshold)
                               .field("softness", &R::softness)
                               .field("radius", &R::radius)
                               .field("radiusUnit", &R::radiusUnit)
                               .field("tint", &R::tint)
                               .field("angle", &R::angle)
                               .field("aspectRatio", &R::aspectRatio);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<GlowParameters, std::string> parse_glow_parameters(const qj::Value& v);

}  // namespace quorvane::effects
