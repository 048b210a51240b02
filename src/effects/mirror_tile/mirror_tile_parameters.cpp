/*
 * Reads the mirror tile record from a JSON value, with one form that consumes the value and one
 * that borrows it.
 */
#include "effects/mirror_tile/mirror_tile_parameters.h"

namespace quorvane::effects {

std::expected<MirrorTileParameters, std::string> parse_mirror_tile_parameters(qj::Value&& v) {
  return qj::from_value<MirrorTileParameters>(std::move(v));
}
std::expected<MirrorTileParameters, std::string> parse_mirror_tile_parameters(const qj::Value& v) {
  return qj::from_value<MirrorTileParameters>(v);
}

}  // namespace quorvane::effects
