/*
 * Reads filter records through the field table and maps keys to field positions, using that same
 * table for both.
 */
#include "effects/filter/photon_effect_params.h"

namespace quorvane::effects {

std::expected<PhotonEffectParams, std::string> parse_photon_effect_params(const qj::Value& v) {
  return qj::from_value<PhotonEffectParams>(v);
}

std::expected<PhotonEffectParams, std::string> parse_photon_effect_params(qj::Value&& v) {
  return qj::from_value<PhotonEffectParams>(std::move(v));
}

size_t photon_effect_params_field_for_key(std::string_view key) {
  // A negative lookup result means an unknown key.
  int i = describe(qj::tag<PhotonEffectParams>{}).info().lookup(key);
  return i < 0 ? photon_effect_params_field_count : static_cast<size_t>(i);
}

std::optional<PhotonEffectParams> read_photon_effect_params_for_residency(
    const qj::Value& parameters) {
  // The temporary copy selects the overload that consumes its argument, leaving the caller's value
  // intact.
  auto p = parse_photon_effect_params(qj::Value(parameters));
  if (!p) return std::nullopt;
  return std::move(*p);
}

}  // namespace quorvane::effects
