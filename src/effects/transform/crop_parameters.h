// Parameters of the "crop" effect: a window cut out of the frame (a `Transform` over the
// input: `translate` is the window's pivot, `rotate` its tilt, the magnitudes of `scale`
// its size as fractions of the input, `anchor` the pivot inside the window), an output turn
// by quarter or half turns (`canvasRotate`) and mirroring. `lockAspect`,
// `aspectRatioPreset`, `aspectOrientation` and `gridOverlay` are editor state carried with
// the record. With every member at its default the frame is left unchanged.
//
// `canvasRotate` is a name ("none", "cw90", "half180", "ccw90") given as a string or as
// an object whose one key is the name and whose value is null; an unknown name fails with
// "unknown variant `x`, expected one of `none`, `cw90`, `half180`, `ccw90`".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "effects/transform/transform.h"
#include "json/record.h"

namespace quorvane::effects {

// Turn of the crop's output; cw90 and ccw90 exchange the output's width and height.
enum class CanvasRotation : uint8_t { none, cw90, half180, ccw90 };

inline const auto& describe(qj::tag<CanvasRotation>) {
  static const auto desc = qj::enumeration<CanvasRotation>({"none", "cw90", "half180", "ccw90"});
  return desc;
}

struct CropParameters {
  Transform transform;
  bool lockAspect = false;
  std::string aspectRatioPreset = "freeform";
  std::string aspectOrientation = "landscape";
  std::string gridOverlay = "off";
  CanvasRotation canvasRotate = CanvasRotation::none;
  bool flipHorizontal = false;
  bool flipVertical = false;
};

inline const auto& describe(qj::tag<CropParameters>) {
  using R = CropParameters;
  static const auto desc = qj::record<R>("CropParameters")
                               .field("transform", &R::transform)
                               .field("lockAspect", &R::lockAspect)
                               .field("aspectRatioPreset", &R::aspectRatioPreset)
                               .field("aspectOrientation", &R::aspectOrientation)
                               .field("gridOverlay", &R::gridOverlay)
                               .field("canvasRotate", &R::canvasRotate)
                               .field("flipHorizontal", &R::flipHorizontal)
                               .field("flipVertical", &R::flipVertical);
  return desc;
}

// For a value the caller keeps (the effect dispatch) and one it hands over (the copies of
// the stack renderer and the mask command); same results.
std::expected<CropParameters, std::string> parse_crop_parameters(const qj::Value& v);
std::expected<CropParameters, std::string> parse_crop_parameters(qj::Value&& v);

// The rotation a name gives, compared exactly; any other text fails with the
// unknown-variant text listing the four names.
std::expected<CanvasRotation, std::string> canvas_rotation_for_name(std::string_view name);
// A string naming the rotation, or a one-member object {"name": null}; an object with no
// or several members fails with "invalid value: map, expected map with a single key", a
// non-null member value with "... expected unit", any other kind with
// "... expected string or map".
std::expected<CanvasRotation, std::string> parse_canvas_rotation(qj::Value&& v);
std::expected<CanvasRotation, std::string> parse_canvas_rotation(const qj::Value& v);

// Key table of the crop record ("transform" 0 ... "flipVertical" 7), matched byte for
// byte; any other key, the empty key included, gives canvas_transform_no_field.
inline constexpr size_t canvas_transform_no_field = 8;
size_t match_canvas_transform_parameters_field(std::string_view key);

}  // namespace quorvane::effects
