/*
 * Reads the two optics records from JSON values and finds a field's position from its key, both
 * through the record descriptions in the header.
 */
#include "effects/optics/optics_parameters.h"

namespace quorvane::effects {

namespace {
// The description's lookup answers an unknown key with a negative index; `none` must replace it
// before the cast, because -1 as size_t would become a huge position.
template <class R>
size_t field_for_key(std::string_view key, size_t none) {
  int i = describe(qj::tag<R>{}).info().lookup(key);
  return i < 0 ? none : static_cast<size_t>(i);
}
}  // namespace

std::expected<OpticsParameters, std::string> parse_optics_parameters(const qj::Value& v) {
  return qj::from_value<OpticsParameters>(v);
}

std::expected<ChromaticAberrationParameters, std::string> parse_chromatic_aberration_parameters(
    const qj::Value& v) {
  return qj::from_value<ChromaticAberrationParameters>(v);
}

std::string expecting_optics_parameters() {
  return describe(qj::tag<OpticsParameters>{}).info().expecting;
}

size_t optics_parameters_field_for_key(std::string_view key) {
  return field_for_key<OpticsParameters>(key, optics_field_count);
}

size_t chromatic_aberration_parameters_field_for_key(std::string_view key) {
  return field_for_key<ChromaticAberrationParameters>(key, chromatic_aberration_field_count);
}

}  // namespace quorvane::effects
