// Parameters of the "translate" effect: places a layer anew in its frame (move, turn and
// scale by `transform`, shear, mirror, pull the four corners for a perspective warp) and
// says what fills the uncovered parts (`boundary`) and how the layer is sampled
// (`interpolation`). With every member at its default the layer is left unchanged.
//
// Every member is optional; an absent `transform` is the default placement, a given one
// must be complete. Texts are stored as given: the effect takes "clamp", "mirror" and
// "tile" for `boundary` (anything else leaves pixels transparent) and only "nearest" for
// `interpolation` (anything else is bilinear).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "effects/transform/transform.h"
#include "json/record.h"

namespace quorvane::effects {

struct TranslateParameters {
  Transform transform;
  float skewX = 0.0f;  // shear angles, degrees
  float skewY = 0.0f;
  bool flipHorizontal = false;
  bool flipVertical = false;
  bool lockAspect = false;  // editor state; no rendering step reads it
  // New corner positions as fractions of the layer's box; the defaults are the box itself.
  float perspectiveTlX = 0.0f;
  float perspectiveTlY = 0.0f;
  float perspectiveTrX = 1.0f;
  float perspectiveTrY = 0.0f;
  float perspectiveBlX = 0.0f;
  float perspectiveBlY = 1.0f;
  float perspectiveBrX = 1.0f;
  float perspectiveBrY = 1.0f;
  std::string boundary = "transparent";
  std::string interpolation = "bilinear";
};

inline const auto& describe(qj::tag<TranslateParameters>) {
  using R = TranslateParameters;
  static const auto desc = qj::record<R>("TranslateParameters")
                               .field("transform", &R::transform)
                               .field("skewX", &R::skewX)
                               .field("skewY", &R::skewY)
                               .field("flipHorizontal", &R::flipHorizontal)
                               .field("flipVertical", &R::flipVertical)
                               .field("lockAspect", &R::lockAspect)
                               .field("perspectiveTlX", &R::perspectiveTlX)
                               .field("perspectiveTlY", &R::perspectiveTlY)
                               .field("perspectiveTrX", &R::perspectiveTrX)
                               .field("perspectiveTrY", &R::perspectiveTrY)
                               .field("perspectiveBlX", &R::perspectiveBlX)
                               .field("perspectiveBlY", &R::perspectiveBlY)
                               .field("perspectiveBrX", &R::perspectiveBrX)
                               .field("perspectiveBrY", &R::perspectiveBrY)
                               .field("boundary", &R::boundary)
                               .field("interpolation", &R::interpolation);
  return desc;
}

// For a value the caller keeps (the effect dispatch) and one it hands over (the stack
// renderer's copy); same results.
std::expected<TranslateParameters, std::string> parse_translate_parameters(const qj::Value& v);
std::expected<TranslateParameters, std::string> parse_translate_parameters(qj::Value&& v);

// Key table: the member index of a key ("transform" 0 ... "interpolation" 15), matched
// exactly; any other key gives translate_parameters_no_field.
inline constexpr size_t translate_parameters_no_field = 16;
size_t translate_parameters_field_for_key(std::string_view key);

}  // namespace quorvane::effects
