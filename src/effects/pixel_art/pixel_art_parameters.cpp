/*
 * Reads a JSON value into the record through its `describe` table, returning a message on failure.
 */
#include "effects/pixel_art/pixel_art_parameters.h"

namespace quorvane::effects {

std::expected<PixelArtParameters, std::string> parse_pixel_art_parameters(const qj::Value& v) {
  return qj::from_value<PixelArtParameters>(v);
}

}  // namespace quorvane::effects
