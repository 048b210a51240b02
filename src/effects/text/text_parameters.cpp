/*
 * Reads text parameters from JSON through the header's record description.
 */
#include "effects/text/text_parameters.h"

namespace quorvane::effects {

std::expected<TextParameters, std::string> parse_text_parameters(const qj::Value& v) {
  return qj::from_value<TextParameters>(v);
}

}  // namespace quorvane::effects
