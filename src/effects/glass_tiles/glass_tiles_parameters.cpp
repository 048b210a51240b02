/*
 * Reads the record through the field table that describe supplies for it.
 */
#include "effects/glass_tiles/glass_tiles_parameters.h"

namespace quorvane::effects {

std::expected<GlassTilesParameters, std::string> parse_glass_tiles_parameters(const qj::Value& v) {
  return qj::from_value<GlassTilesParameters>(v);
}

}  // namespace quorvane::effects
