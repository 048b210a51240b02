/*
 * Reads the particle record from JSON through its field description, passing errors on.
 */
#include "effects/particle/particle_parameters.h"

namespace quorvane::effects {

std::expected<ParticleParameters, std::string> parse_particle_parameters(const qj::Value& v) {
  return qj::from_value<ParticleParameters>(v);
}

}  // namespace quorvane::effects
