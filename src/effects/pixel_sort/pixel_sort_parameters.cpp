/*
 * Turns JSON values into pixel sort records and then adjusts those records in place for a frame.
 * The parsers all end in the same record reader, driven by the field table in the header; the two
 * form-specific ones check the JSON kind first. The two adjusting functions touch different
 * fields, so their order is free, but each must run once per record because a second run converts
 * again.
 */
#include "effects/pixel_sort/pixel_sort_parameters.h"

#include <numbers>

#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace {
std::string wrong_form(const qj::Value& v) {
  return qj::invalid_type_of(v, "struct PixelSortParameters");
}
}  // namespace

std::expected<PixelSortParameters, std::string> parse_pixel_sort_parameters(const qj::Value& v) {
  return qj::from_value<PixelSortParameters>(v);
}

std::expected<PixelSortParameters, std::string> parse_pixel_sort_parameters(qj::Value&& v) {
  return qj::from_value<PixelSortParameters>(std::move(v));
}

std::expected<PixelSortParameters, std::string> parse_pixel_sort_parameters_array(
    const qj::Value& elements) {
  // The shared reader takes objects too, so without this check the array-only entry would accept
  // one.
  if (!elements.is_array()) return std::unexpected(wrong_form(elements));
  return qj::from_value<PixelSortParameters>(elements);
}

std::expected<PixelSortParameters, std::string> parse_pixel_sort_parameters_fields(
    const qj::Value& entries) {
  if (!entries.is_object()) return std::unexpected(wrong_form(entries));
  return qj::from_value<PixelSortParameters>(entries);
}

size_t pixel_sort_parameters_field_for_key(std::string_view key) {
  int i = describe(qj::tag<PixelSortParameters>{}).info().lookup(key);
  // A negative lookup means no such key; "sortBy" gives 0, which is a valid position.
  return i < 0 ? pixel_sort_field_count : static_cast<size_t>(i);
}

void complete_pixel_sort_parameters(PixelSortParameters& p, int32_t width, int32_t height) {
  p.image_width = width;
  p.image_height = height;
  p.angle = p.angle * (-std::numbers::pi_v<float> / 180.0f);
  // With width 1920, an origin of 25 becomes 1920 * 25 / 100 * 2 = 960.
  p.origin = static_cast<float>(width) * p.origin / 100.0f * 2.0f;
}

void pixel_sort_lengths_at_render_scale(PixelSortParameters& p, float render_scale) {
  namespace rt = quorvane::effects::runtime;
  const float factor = rt::pixel_length_factor(render_scale);
  // Compared exactly: any other text, even "PX", leaves the limit unscaled.
  if (p.maxLengthUnit == "px") p.maxLength *= factor;
  if (p.minLengthUnit == "px") p.minLength *= factor;
  rt::scale_pixel_length(p.intervalLength, p.intervalLengthUnit, render_scale);
  rt::scale_pixel_length(p.intervalThickness, p.intervalThicknessUnit, render_scale);
  rt::scale_pixel_length(p.wavelength, p.wavelengthUnit, render_scale);
  rt::scale_pixel_length(p.amplitude, p.amplitudeUnit, render_scale);
  rt::scale_pixel_length(p.pathWidth, p.pathWidthUnit, render_scale);
  rt::scale_pixel_length(p.pathWaveAmplitude, p.pathWaveAmplitudeUnit, render_scale);
  rt::scale_pixel_length(p.rainNoiseAmplitude, p.rainNoiseAmplitudeUnit, render_scale);
  rt::scale_pixel_length(p.fieldScale, p.fieldScaleUnit, render_scale);
  rt::scale_pixel_length(p.sourceBlur, p.sourceBlurUnit, render_scale);
}

}  // namespace quorvane::effects
