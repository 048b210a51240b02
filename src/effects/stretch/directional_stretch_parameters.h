// Parameters of the directional stretch effect (the kind "directional_stretch", whose
// umbrella key `effectType` the record skips): each pixel's neighbourhood is dragged along a
// direction into a smear; the direction is an angle or, in the radial mode, the lines
// through a centre point.
//
// Every key is optional. `lumaGate` is a second key of `stretchThreshold`; an object that
// holds both fails with "duplicate field `stretchThreshold`". `stretchSamples` is read
// leniently (rounded, clamped to 0..4294967295). Everything else is stored as given: the
// effect clamps, converts the unit and fails on a `stretchMode` it does not know.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct DirectionalStretchParameters {
  float stretchAngle = 0.0f;  // degrees; 0 right, 90 down
  float stretchDistance = 14.0f;
  std::string stretchDistanceUnit = qj::default_unit_percent();
  uint32_t stretchSamples = 36;
  float stretchDecay = 0.9f;
  float stretchThreshold = 0.0f;  // luminance gate
  std::string stretchMode = qj::default_direction_forward();
  float stretchChromatic = 0.0f;
  float centerX = 0.5f;
  float centerY = 0.5f;
};

inline const auto& describe(qj::tag<DirectionalStretchParameters>) {
  using R = DirectionalStretchParameters;
  static const auto desc = qj::record<R>("DirectionalStretchParameters")
                               .field("stretchAngle", &R::stretchAngle)
                               .field("stretchDistance", &R::stretchDistance)
                               .field("stretchDistanceUnit", &R::stretchDistanceUnit)
                               .field("stretchSamples", &R::stretchSamples)
                               .with(qj::read_lenient_u32)
                               .field("stretchDecay", &R::stretchDecay)
                               .field("stretchThreshold", &R::stretchThreshold)
                               .alias("lumaGate")
                               .field("stretchMode", &R::stretchMode)
                               .field("stretchChromatic", &R::stretchChromatic)
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY);
  return desc;
}

std::expected<DirectionalStretchParameters, std::string> parse_directional_stretch_parameters(
    const qj::Value& v);

}  // namespace quorvane::effects
