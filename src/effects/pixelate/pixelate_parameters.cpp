/*
 * Reads the pixelate parameters from a JSON value through their record description.
 */
#include "effects/pixelate/pixelate_parameters.h"

namespace quorvane::effects {

std::expected<PixelateParameters, std::string> parse_pixelate_parameters(const qj::Value& v) {
  return qj::from_value<PixelateParameters>(v);
}

}  // namespace quorvane::effects
