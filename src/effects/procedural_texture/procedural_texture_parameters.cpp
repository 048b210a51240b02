/*
 * Reads the procedural texture parameters from a JSON value; expression texts are not checked
 * here.
 */
#include "effects/procedural_texture/procedural_texture_parameters.h"

namespace quorvane::effects {

std::expected<ProceduralTextureParameters, std::string> parse_procedural_texture_parameters(
    const qj::Value& v) {
  return qj::from_value<ProceduralTextureParameters>(v);
}

}  // namespace quorvane::effects
