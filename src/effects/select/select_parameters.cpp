/*
 * Parses the record through its field description and passes the reader's error on.
 */
#include "effects/select/select_parameters.h"

namespace quorvane::effects {

std::expected<SelectParameters, std::string> parse_select_parameters(const qj::Value& v) {
  return qj::from_value<SelectParameters>(v);
}

}  // namespace quorvane::effects
