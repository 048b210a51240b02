/*
 * Reads JSON into reaction-diffusion records through one generic reader, driven by the field
 * descriptions in the header, so a field added there needs no change here. Failures come back as
 * text.
 */
#include "effects/reaction_diffusion/reaction_diffusion_parameters.h"

namespace quorvane::effects {

std::expected<ReactionDiffusionParameters, std::string> parse_reaction_diffusion_parameters(
    const qj::Value& v) {
  return qj::from_value<ReactionDiffusionParameters>(v);
}

std::expected<ReactionDiffusionParameters, std::string> parse_reaction_diffusion_parameters(
    qj::Value&& v) {
  return qj::from_value<ReactionDiffusionParameters>(std::move(v));
}

std::expected<ReactionDiffusionParameters, std::string> parse_reaction_diffusion_parameters_fields(
    const qj::Value& members) {
  // The reader below would also take an array by position, so anything but an object is refused
  // first, with the record's own type error.
  if (!members.is_object()) {
    return std::unexpected(qj::invalid_type_of(
        members, describe(qj::tag<ReactionDiffusionParameters>{}).info().expecting));
  }
  return qj::from_value<ReactionDiffusionParameters>(members);
}

size_t reaction_diffusion_parameters_field_for_key(std::string_view key) {
  int i = describe(qj::tag<ReactionDiffusionParameters>{}).info().lookup(key);
  // Lookup counts from 0 and is negative for an unknown key; adding one frees 0 for "unknown", so
  // "model" gives 1.
  return i < 0 ? 0 : static_cast<size_t>(i) + 1;
}

bool reaction_diffusion_can_run_resident(const qj::Value& parameters) {
  auto r = parse_reaction_diffusion_parameters(parameters);
  // Unreadable parameters stay on the resident path, where the arm parses them again and returns
  // the error.
  return r ? r->useGpu : true;
}

std::expected<ReactionSeedPoint, std::string> parse_reaction_seed_point(const qj::Value& v) {
  return qj::from_value<ReactionSeedPoint>(v);
}

std::expected<std::vector<ReactionSeedPoint>, std::string> parse_reaction_seed_point_list(
    const qj::Value& v) {
  return qj::from_value<std::vector<ReactionSeedPoint>>(v);
}

}  // namespace quorvane::effects
