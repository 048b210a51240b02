/*
 * Both parsers hand the JSON value to the generic record reader, which works from the `describe`
 * overloads in the header.
 */
#include "effects/liquify/liquify_parameters.h"

namespace quorvane::effects {

std::expected<LiquifyParameters, std::string> parse_liquify_parameters(const qj::Value& v) {
  return qj::from_value<LiquifyParameters>(v);
}
std::expected<std::vector<LiquifyAnchor>, std::string> parse_liquify_anchors(const qj::Value& v) {
  return qj::from_value<std::vector<LiquifyAnchor>>(v);
}

}  // namespace quorvane::effects
