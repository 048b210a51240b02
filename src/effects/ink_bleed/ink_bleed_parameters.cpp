/*
 * Reads the record through its described fields and returns the reader's error unchanged.
 */
#include "effects/ink_bleed/ink_bleed_parameters.h"

namespace quorvane::effects {

std::expected<InkBleedParameters, std::string> parse_ink_bleed_parameters(const qj::Value& v) {
  return qj::from_value<InkBleedParameters>(v);
}

}  // namespace quorvane::effects
