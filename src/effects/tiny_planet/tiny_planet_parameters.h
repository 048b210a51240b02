// Parameters of the two polar warps of the distortion family (their umbrella key
// `effectType` is skipped). The tiny planet warp wraps the image around a centre into a
// disc ("tiny_planet", also "rect_to_polar"/"rectToPolar"), the same disc turned inside out
// ("tube"), or unrolls a disc back into the rectangle ("polar_to_rect"/"polarToRect"). The
// Droste warp turns the image into a log-polar spiral that repeats inwards and outwards.
//
// Every key is optional; numbers and texts are stored as given (the effects clamp and
// compare texts exactly; an unknown edge mode is "transparent" for the tiny planet and
// "clamp" for Droste). The readers take the value over; a borrowing form gives the same.
#pragma once

#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct TinyPlanetParameters {
  std::string mode = "tiny_planet";
  float centerX = 0.5f;  // fractions of width and height
  float centerY = 0.5f;
  float zoom = 1.0f;         // disc radius: zoom x half the diagonal
  float rotation = 0.0f;     // degrees
  float innerRadius = 0.0f;  // hole, fraction of the disc's radius
  std::string edgeMode = "transparent";
};

struct DrosteParameters {
  float centerX = 0.5f;
  float centerY = 0.5f;
  float innerRadius = 0.1f;  // ring that repeats, fractions of half the diagonal
  float outerRadius = 0.5f;
  float rotationPerPeriod = 30.0f;  // degrees per repetition
  float zoom = 1.0f;
  std::string edgeMode = "clamp";
};

inline const auto& describe(qj::tag<TinyPlanetParameters>) {
  using R = TinyPlanetParameters;
  static const auto desc = qj::record<R>("TinyPlanetParameters")
                               .field("mode", &R::mode)
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY)
                               .field("zoom", &R::zoom)
                               .field("rotation", &R::rotation)
                               .field("innerRadius", &R::innerRadius)
                               .field("edgeMode", &R::edgeMode);
  return desc;
}

inline const auto& describe(qj::tag<DrosteParameters>) {
  using R = DrosteParameters;
  static const auto desc = qj::record<R>("DrosteParameters")
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY)
                               .field("innerRadius", &R::innerRadius)
                               .field("outerRadius", &R::outerRadius)
                               .field("rotationPerPeriod", &R::rotationPerPeriod)
                               .field("zoom", &R::zoom)
                               .field("edgeMode", &R::edgeMode);
  return desc;
}

std::expected<TinyPlanetParameters, std::string> parse_tiny_planet_parameters(qj::Value&& v);
std::expected<TinyPlanetParameters, std::string> parse_tiny_planet_parameters(const qj::Value& v);
std::expected<DrosteParameters, std::string> parse_droste_parameters(qj::Value&& v);
std::expected<DrosteParameters, std::string> parse_droste_parameters(const qj::Value& v);

}  // namespace quorvane::effects
