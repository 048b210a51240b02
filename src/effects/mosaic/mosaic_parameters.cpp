/*
 * Reads a JSON value into the mosaic record without changing units.
 */
#include "effects/mosaic/mosaic_parameters.h"

namespace quorvane::effects {

std::expected<MosaicParameters, std::string> parse_mosaic_parameters(const qj::Value& v) {
  return qj::from_value<MosaicParameters>(v);
}

}  // namespace quorvane::effects
