// Parameters of the bokeh effect ("bokeh"): a camera-like defocus with an aperture-shaped
// blur ("circle", "hexagon", "octagon", or "blades" with `apertureBlades` sides), plus a
// highlight bloom in which bright pixels scatter extra light into aperture-shaped disks
// with a bright rim.
//
// The reader stores every value as read; `apertureBlades` is read leniently (any number,
// rounded half away from zero and clamped to u32). `radiusUnit` "%" or "percent" is percent
// of the shorter image side; any other text means pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct BokehParameters {
  float radius = 1.6f;
  std::string radiusUnit = qj::default_unit_percent();
  std::string apertureShape = "circle";
  uint32_t apertureBlades = 6;
  float highlightThreshold = 0.7f;  // luminance 0..1
  float highlightGain = 4.0f;
  float highlightPower = 2.0f;
  float apertureRotation = 0.0f;  // degrees
  float rimStrength = 0.4f;
};

inline const auto& describe(qj::tag<BokehParameters>) {
  using R = BokehParameters;
  static const auto desc = qj::record<R>("BokehParameters")
                               .field("radius", &R::radius)
                               .field("radiusUnit", &R::radiusUnit)
                               .field("apertureShape", &R::apertureShape)
                               .field("apertureBlades", &R::apertureBlades)
                               .with(qj::read_lenient_u32)
                               .field("highlightThreshold", &R::highlightThreshold)
                               .field("highlightGain", &R::highlightGain)
                               .field("highlightPower", &R::highlightPower)
                               .field("apertureRotation", &R::apertureRotation)
                               .field("rimStrength", &R::rimStrength);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<BokehParameters, std::string> parse_bokeh_parameters(const qj::Value& v);

}  // namespace quorvane::effects
