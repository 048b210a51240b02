/*
 * Reads the risograph record from a JSON value that it only borrows.
 */
#include "effects/risograph/risograph_parameters.h"

namespace quorvane::effects {

std::expected<RisographParameters, std::string> parse_risograph_parameters(const qj::Value& v) {
  return qj::from_value<RisographParameters>(v);
}

}  // namespace quorvane::effects
