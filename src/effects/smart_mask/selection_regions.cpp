/*
 * Reads one select region or one polygon point from JSON through the `describe` table of its type.
 */
#include "effects/smart_mask/selection_regions.h"

namespace quorvane::effects {

std::expected<SelectRegion, std::string> parse_select_region(const qj::Value& v) {
  return qj::from_value<SelectRegion>(v);
}
std::expected<Point, std::string> parse_point(const qj::Value& v) {
  return qj::from_value<Point>(v);
}

}  // namespace quorvane::effects
