// Parameters of the "vignette" effect, which blends the outer part of the frame towards a
// colour around a circular or rectangular ("rectangle"/"rect") centre region.
//
// Every key is optional. Numbers and texts are stored as given (the effect holds its own
// ranges). `colour` is exactly four integers 0..255 (red, green, blue, alpha): another kind
// fails expecting "an array of length 4", a short array with "invalid length 3, expected an
// array of length 4", a longer one with "... expected fewer elements in array", and an
// element that is fractional or outside 0..255 with the "u8" texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct VignetteParameters {
  float amount = 0.6f;
  float radius = 50.0f;
  std::string radiusUnit = qj::default_unit_percent();
  float softness = 0.7f;
  std::string vignetteShape = "circle";
  std::array<uint8_t, 4> colour = {0, 0, 0, 255};  // red, green, blue, alpha
  float centerX = 0.5f;
  float centerY = 0.5f;
  float aspectBias = 0.0f;
};

inline const auto& describe(qj::tag<VignetteParameters>) {
  using R = VignetteParameters;
  static const auto desc = qj::record<R>("VignetteParameters")
                               .field("amount", &R::amount)
                               .field("radius", &R::radius)
                               .field("radiusUnit", &R::radiusUnit)
                               .field("softness", &R::softness)
                               .field("vignetteShape", &R::vignetteShape)
                               .field("colour", &R::colour)
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY)
                               .field("aspectBias", &R::aspectBias);
  return desc;
}

std::expected<VignetteParameters, std::string> parse_vignette_parameters(const qj::Value& v);

}  // namespace quorvane::effects
