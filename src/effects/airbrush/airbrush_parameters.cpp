/*
 * Reads the airbrush record by passing JSON values to the generic record reader, either in place
 * or taking them over.
 */
#include "effects/airbrush/airbrush_parameters.h"

namespace quorvane::effects {

std::expected<AirbrushParameters, std::string> parse_airbrush_parameters(const qj::Value& v) {
  return qj::from_value<AirbrushParameters>(v);
}

std::expected<AirbrushParameters, std::string> parse_airbrush_parameters(qj::Value&& v) {
  return qj::from_value<AirbrushParameters>(std::move(v));
}

std::optional<AirbrushParameters> read_airbrush_parameters_for_residency(
    const qj::Value& parameters) {
  // The temporary copy selects the overload that takes its value over, leaving the caller's
  // parameters untouched.
  auto p = parse_airbrush_parameters(qj::Value(parameters));
  if (!p) return std::nullopt;
  return std::move(*p);
}

}  // namespace quorvane::effects
