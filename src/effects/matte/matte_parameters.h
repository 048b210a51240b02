// Parameter record of the keying effects "matte", "luma_key" and "color_key". One record
// serves both methods: luma keying keys a channel against a threshold (source, keyTarget,
// threshold), colour keying keys the distance from a key colour (keyColor, distanceMode,
// tolerance, invert); both use softness, feather with its unit, and strength. The reader
// clamps nothing and keeps every text as sent; the keying code interprets them.
#pragma once

#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct MatteParameters {
  std::string effectType = "luma_key";  // exactly "color_key" keys by colour
  std::string source = "luminance";
  std::string keyTarget = "shadows";  // exactly "highlights" keys the bright side
  float threshold = 0.1f;
  std::string keyColor = "#00ff00";
  std::string distanceMode = "rgb";
  float tolerance = 0.25f;
  bool invert = false;
  float softness = 0.0f;
  float feather = 0.0f;
  std::string featherUnit = qj::default_unit_percent();
  float strength = 1.0f;
};

inline const auto& describe(qj::tag<MatteParameters>) {
  using R = MatteParameters;
  static const auto desc = qj::record<R>("MatteParameters")
                               .field("effectType", &R::effectType)
                               .field("source", &R::source)
                               .field("keyTarget", &R::keyTarget)
                               .field("threshold", &R::threshold)
                               .field("keyColor", &R::keyColor)
                               .field("distanceMode", &R::distanceMode)
                               .field("tolerance", &R::tolerance)
                               .field("invert", &R::invert)
                               .field("softness", &R::softness)
                               .field("feather", &R::feather)
                               .field("featherUnit", &R::featherUnit)
                               .field("strength", &R::strength);
  return desc;
}

std::expected<MatteParameters, std::string> parse_matte_parameters(const qj::Value& v);

}  // namespace quorvane::effects
