/*
 * Reads a JSON value into a screens record through its field description.
 */
#include "effects/screens/screens_parameters.h"

namespace quorvane::effects {

std::expected<ScreensParameters, std::string> parse_screens_parameters(const qj::Value& v) {
  return qj::from_value<ScreensParameters>(v);
}

}  // namespace quorvane::effects
