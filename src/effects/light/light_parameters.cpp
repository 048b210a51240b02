/*
 * Reads the three light records from JSON and maps key names to field positions. Both jobs rest on
 * each record's `describe` table, so a field added there changes the reader and the key lookup
 * together.
 */
#include "effects/light/light_parameters.h"

namespace quorvane::effects {

namespace {
template <class R>
size_t field_for_key(std::string_view key, size_t none) {
  // Positions follow the order of the `.field` calls: "azimuth" gives 0 and "lightColour" 6. A
  // negative lookup becomes `none`, one past the last position, so the hand-written field counts
  // must match the tables.
  int i = describe(qj::tag<R>{}).info().lookup(key);
  return i < 0 ? none : static_cast<size_t>(i);
}
}  // namespace

std::expected<LongShadowParameters, std::string> parse_long_shadow_parameters(const qj::Value& v) {
  return qj::from_value<LongShadowParameters>(v);
}
std::expected<LightElevationParameters, std::string> parse_light_elevation_parameters(
    const qj::Value& v) {
  return qj::from_value<LightElevationParameters>(v);
}
std::expected<SpotLightParameters, std::string> parse_spot_light_parameters(const qj::Value& v) {
  return qj::from_value<SpotLightParameters>(v);
}

std::string expecting_long_shadow_parameters() {
  return describe(qj::tag<LongShadowParameters>{}).info().expecting;
}

size_t long_shadow_parameters_field_for_key(std::string_view key) {
  return field_for_key<LongShadowParameters>(key, long_shadow_field_count);
}
size_t light_elevation_parameters_field_for_key(std::string_view key) {
  return field_for_key<LightElevationParameters>(key, light_elevation_field_count);
}
size_t spot_light_parameters_field_for_key(std::string_view key) {
  return field_for_key<SpotLightParameters>(key, spot_light_field_count);
}

}  // namespace quorvane::effects
