// Parameters of the "pixelate" effect, which divides the image into rectangular blocks and
// fills each with one colour taken from it ("mean", "centre"/"center" or "median"). The
// width percentage is of the image width and the height percentage of the image height;
// with `lockAspect` the height follows the width through `pixelAspect`.
//
// Every key is optional; values are stored as given (the effect applies its own lower
// bounds and takes an unknown sample name as "mean").
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct PixelateParameters {
  float blockWidth = 1.6f;
  std::string blockWidthUnit = qj::default_unit_percent();
  float blockHeight = 1.6f;
  std::string blockHeightUnit = qj::default_unit_percent();
  bool lockAspect = false;
  float pixelAspect = 1.0f;
  std::string sample = "mean";
  float offsetX = 0.0f;
  float offsetY = 0.0f;
};

inline const auto& describe(qj::tag<PixelateParameters>) {
  using R = PixelateParameters;
  static const auto desc = qj::record<R>("PixelateParameters")
                               .field("blockWidth", &R::blockWidth)
                               .field("blockWidthUnit", &R::blockWidthUnit)
                               .field("blockHeight", &R::blockHeight)
                               .field("blockHeightUnit", &R::blockHeightUnit)
                               .field("lockAspect", &R::lockAspect)
                               .field("pixelAspect", &R::pixelAspect)
                               .field("sample", &R::sample)
                               .field("offsetX", &R::offsetX)
                               .field("offsetY", &R::offsetY);
  return desc;
}

std::expected<PixelateParameters, std::string> parse_pixelate_parameters(const qj::Value& v);

}  // namespace quorvane::effects
