/*
 * Reads the record through its `describe` table, passing on any reader error.
 */
#include "effects/ascii/ascii_parameters.h"

namespace quorvane::effects {

std::expected<AsciiParameters, std::string> parse_ascii_parameters(const qj::Value& v) {
  return qj::from_value<AsciiParameters>(v);
}

}  // namespace quorvane::effects
