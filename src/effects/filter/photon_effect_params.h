// Parameters of the filter umbrella ("filter"): one record for seventeen image filters and
// a plain colour correction. `effectType` names the filter: "blur", "box_blur" (`radius`),
// "gaussian_blur" (`sigma`), "sharpen" (`amount`, `blurRadius`, `threshold`),
// "motion_blur", "zoom_blur", "spin_blur", "tilt_shift_blur" (centre, angle, distance,
// strength, focus band and `samples`), "threshold" (`threshold`), "posterize"
// (`posterizeLevels`), and "emboss", "edge_detection", "sobel", "prewitt", "laplace",
// "invert", "solarize", which read no field. Absent, empty or any other text selects the
// colour correction (`brightness`, `contrast`, `saturation`, `hue`, `sharpen`).
// The umbrella values "toon", "airbrush", "wireframe", "watercolor", "triangulation" and
// "color_replace" have records of their own and never reach this one.
//
// Nearly every field is optional: null and an absent key both leave it absent, and the
// filter that reads it supplies its own value. The integers are strict (a JSON integer
// within the type's range; 7.0 is refused) except `threshold` and `samples`, which are
// read leniently (any number, rounded half away from zero and clamped to u32; `threshold`
// takes null as absent, `samples` refuses it). The four unit fields are plain texts
// defaulting to "%" ("%" or "percent": percent of the shorter image side; any other text:
// pixels). Nothing else is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct PhotonEffectParams {
  std::optional<std::string> effectType;
  std::optional<int16_t> brightness;
  std::optional<float> contrast;
  std::optional<float> saturation;
  std::optional<float> hue;
  std::optional<int32_t> sharpen;     // sharpening passes of the colour correction
  std::optional<uint32_t> threshold;  // lenient
  std::optional<int32_t> radius;      // pixels
  std::optional<float> sigma;
  std::optional<float> amount;  // percent
  std::optional<float> blurRadius;
  std::string blurRadiusUnit = qj::default_unit_percent();
  std::optional<float> focusWidth;
  std::string focusWidthUnit = qj::default_unit_percent();
  std::optional<float> depthFalloff;
  std::string depthFalloffUnit = qj::default_unit_percent();
  std::optional<float> angle;  // degrees
  std::optional<float> distance;
  std::string distanceUnit = qj::default_unit_percent();
  std::optional<float> centerX;  // fraction of the width
  std::optional<float> centerY;  // fraction of the height
  std::optional<float> blurStrength;
  uint32_t samples = 0;  // lenient; 0 lets the filter choose
  std::optional<uint8_t> posterizeLevels;
};

inline const auto& describe(qj::tag<PhotonEffectParams>) {
  using R = PhotonEffectParams;
  static const auto desc = qj::record<R>("PhotonEffectParams")
                               .field("effectType", &R::effectType)
                               .field("brightness", &R::brightness)
                               .field("contrast", &R::contrast)
                               .field("saturation", &R::saturation)
                               .field("hue", &R::hue)
                               .field("sharpen", &R::sharpen)
                               .field("threshold", &R::threshold)
                               .with(qj::read_lenient_number_texture)
                               .field("radius", &R::radius)
                               .field("sigma", &R::sigma)
                               .field("amount", &R::amount)
                               .field("blurRadius", &R::blurRadius)
                               .field("blurRadiusUnit", &R::blurRadiusUnit)
                               .field("focusWidth", &R::focusWidth)
                               .field("focusWidthUnit", &R::focusWidthUnit)
                               .field("depthFalloff", &R::depthFalloff)
                               .field("depthFalloffUnit", &R::depthFalloffUnit)
                               .field("angle", &R::angle)
                               .field("distance", &R::distance)
                               .field("distanceUnit", &R::distanceUnit)
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY)
                               .field("blurStrength", &R::blurStrength)
                               .field("samples", &R::samples)
                               .with(qj::read_lenient_u32)
                               .field("posterizeLevels", &R::posterizeLevels);
  return desc;
}

// The record from a JSON object (by key) or array (by position); the first form reads the
// value in place, the second takes it over, with the same results and error texts.
std::expected<PhotonEffectParams, std::string> parse_photon_effect_params(const qj::Value& v);
std::expected<PhotonEffectParams, std::string> parse_photon_effect_params(qj::Value&& v);

// The key map: the position (0..23, declaration order) of the field a key names, compared
// exactly and case-sensitively; any other key gives photon_effect_params_field_count (24).
inline constexpr size_t photon_effect_params_field_count = 24;
size_t photon_effect_params_field_for_key(std::string_view key);

// The GPU-residency check's read: from its own copy of `parameters`; none when the read
// fails (a record that does not read cannot run resident; nothing is reported).
std::optional<PhotonEffectParams> read_photon_effect_params_for_residency(
    const qj::Value& parameters);

}  // namespace quorvane::effects
