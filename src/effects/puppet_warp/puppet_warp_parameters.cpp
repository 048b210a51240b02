/*
 * Reads the puppet warp's JSON through the records' field descriptions, handing back either the
 * typed value or an error text.
 */
#include "effects/puppet_warp/puppet_warp_parameters.h"

namespace quorvane::effects {

std::expected<PuppetWarpParameters, std::string> parse_puppet_warp_parameters(const qj::Value& v) {
  return qj::from_value<PuppetWarpParameters>(v);
}
std::expected<std::vector<PuppetPin>, std::string> parse_puppet_pins(const qj::Value& v) {
  return qj::from_value<std::vector<PuppetPin>>(v);
}

}  // namespace quorvane::effects
