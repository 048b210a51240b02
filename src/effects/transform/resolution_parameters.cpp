/*
 * Reads resolution parameters from JSON and maps keys to field numbers, both through the record
 * table in the header.
 */
#include "effects/transform/resolution_parameters.h"

namespace quorvane::effects {

std::expected<ResolutionParameters, std::string> parse_resolution_parameters(const qj::Value& v) {
  return qj::from_value<ResolutionParameters>(v);
}
std::expected<ResolutionParameters, std::string> parse_resolution_parameters(qj::Value&& v) {
  return qj::from_value<ResolutionParameters>(std::move(v));
}

size_t resolution_parameters_field_for_key(std::string_view key) {
  int i = describe(qj::tag<ResolutionParameters>{}).info().lookup(key);
  // Unknown keys come back negative and become 11, one past the last field.
  return i < 0 ? resolution_parameters_no_field : static_cast<size_t>(i);
}

}  // namespace quorvane::effects
