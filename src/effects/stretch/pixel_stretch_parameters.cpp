/*
 * Reads the pixel stretch record and its nested point and twist stop records from JSON values,
 * through the descriptions in the header.
 */
#include "effects/stretch/pixel_stretch_parameters.h"

namespace quorvane::effects {

std::expected<PixelStretchParameters, std::string> parse_pixel_stretch_parameters(
    const qj::Value& v) {
  return qj::from_value<PixelStretchParameters>(v);
}
std::expected<Point2, std::string> parse_point2(const qj::Value& v) {
  return qj::from_value<Point2>(v);
}
std::expected<TwistStop, std::string> parse_twist_stop(const qj::Value& v) {
  return qj::from_value<TwistStop>(v);
}

}  // namespace quorvane::effects
