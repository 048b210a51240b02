/*
 * Reads the sparkle record from JSON and numbers its fields, both through the one field table that
 * describe builds.
 */
#include "effects/sparkle/sparkle_parameters.h"

namespace quorvane::effects {

std::expected<SparkleParameters, std::string> parse_sparkle_parameters(const qj::Value& v) {
  return qj::from_value<SparkleParameters>(v);
}

std::expected<SparkleParameters, std::string> parse_sparkle_parameters(qj::Value&& v) {
  return qj::from_value<SparkleParameters>(std::move(v));
}

size_t sparkle_parameters_field_for_key(std::string_view key) {
  int i = describe(qj::tag<SparkleParameters>{}).info().lookup(key);
  // lookup is negative for an unknown key; "density", index 0, gives 1.
  return i < 0 ? sparkle_skipped_key : static_cast<size_t>(i) + 1;
}

}  // namespace quorvane::effects
