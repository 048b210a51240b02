/*
 * Parses the four glass records from JSON values and turns key names into field positions. Both
 * jobs read the describe() record picked by the parameter type's tag, so one field list rules
 * parsing and lookup alike.
 */
#include "effects/glass/glass_parameters.h"

namespace quorvane::effects {

namespace {
// The lookup's negative answer for an unknown key has to be swapped for `none` before the cast,
// since -1 as size_t is the largest value. "seed" is no reeded glass key, so it yields 13, one
// past the last position, 12.
template <class R>
size_t field_for_key(std::string_view key, size_t none) {
  int i = describe(qj::tag<R>{}).info().lookup(key);
  return i < 0 ? none : static_cast<size_t>(i);
}
}  // namespace

std::expected<CrackedIceParameters, std::string> parse_cracked_ice_parameters(const qj::Value& v) {
  return qj::from_value<CrackedIceParameters>(v);
}
std::expected<PlasticWrapParameters, std::string> parse_plastic_wrap_parameters(
    const qj::Value& v) {
  return qj::from_value<PlasticWrapParameters>(v);
}
std::expected<ScratchedGlassParameters, std::string> parse_scratched_glass_parameters(
    const qj::Value& v) {
  return qj::from_value<ScratchedGlassParameters>(v);
}
std::expected<ReededGlassParameters, std::string> parse_reeded_glass_parameters(
    const qj::Value& v) {
  return qj::from_value<ReededGlassParameters>(v);
}

std::string expecting_reeded_glass_parameters() {
  return describe(qj::tag<ReededGlassParameters>{}).info().expecting;
}

size_t cracked_ice_parameters_field_for_key(std::string_view key) {
  return field_for_key<CrackedIceParameters>(key, cracked_ice_field_count);
}
size_t plastic_wrap_parameters_field_for_key(std::string_view key) {
  return field_for_key<PlasticWrapParameters>(key, plastic_wrap_field_count);
}
size_t scratched_glass_parameters_field_for_key(std::string_view key) {
  return field_for_key<ScratchedGlassParameters>(key, scratched_glass_field_count);
}
size_t reeded_glass_parameters_field_for_key(std::string_view key) {
  return field_for_key<ReededGlassParameters>(key, reeded_glass_field_count);
}

}  // namespace quorvane::effects
