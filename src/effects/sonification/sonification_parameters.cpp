/*
 * Reads the effect's settings from JSON through the record that `describe` lists, and checks keys
 * against that record and effect types against a fixed list.
 */
#include "effects/sonification/sonification_parameters.h"

#include <array>

namespace quorvane::effects {

std::expected<SonificationParameters, std::string> parse_sonification_parameters(
    const qj::Value& v) {
  return qj::from_value<SonificationParameters>(v);
}

std::expected<SonificationParameters, std::string> parse_sonification_parameters(qj::Value&& v) {
  return qj::from_value<SonificationParameters>(std::move(v));
}

// The index is the field's position in `describe`: `effectType` gives 0 and `speedUnit` 32.
// Inserting a field there shifts the later ones, and sonification_ignored_field has to stay above
// the last.
size_t visit_sonification_parameter_field(std::string_view key) {
  int i = describe(qj::tag<SonificationParameters>{}).info().lookup(key);
  return i < 0 ? sonification_ignored_field : static_cast<size_t>(i);
}

bool is_sonification_effect_type(std::string_view effect_type) {
  static constexpr std::array<std::string_view, 14> types = {
      "echo",    "bass",    "treble",   "phaser",   "chorus",     "flanger",    "vibrato",
      "tremolo", "lowpass", "acrusher", "highpass", "distortion", "compressor", "time_stretch"};
  for (std::string_view t : types)
    if (t == effect_type) return true;
  return false;
}

bool sonification_can_run_resident(const qj::Value& parameters) {
  auto r = parse_sonification_parameters(parameters);
  return r && is_sonification_effect_type(r->effectType);
}

}  // namespace quorvane::effects
