/*
 * Fills the broken glass record through the generic reader and its description table.
 */
#include "effects/broken_glass/broken_glass_parameters.h"

namespace quorvane::effects {

std::expected<BrokenGlassParameters, std::string> parse_broken_glass_parameters(
    const qj::Value& v) {
  return qj::from_value<BrokenGlassParameters>(v);
}

}  // namespace quorvane::effects
