#include "effects/pixel_sort/pixel_sort_parameters.h"

#include <numbers>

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
  return i < 0 ? pixel_sort_field_count : static_cast<size_t>(i);
}

void complete_pixel_sort_parameters(PixelSortParameters& p, int32_t width, int32_t height) {
  p.image_width = width;
  p.image_height = height;
  p.angle = p.angle * (-std::numbers::pi_v<float> / 180.0f);
  p.origin = static_cast<float>(width) * p.origin / 100.0f * 2.0f;
}

}  // namespace quorvane::effects
