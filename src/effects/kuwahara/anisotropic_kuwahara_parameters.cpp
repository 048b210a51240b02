/*
 * Delegates parsing to the generic JSON reader, driven by the field table in the header's
 * `describe`.
 */
#include "effects/kuwahara/anisotropic_kuwahara_parameters.h"

namespace quorvane::effects {

std::expected<AnisotropicKuwaharaParameters, std::string> parse_anisotropic_kuwahara_parameters(
    const qj::Value& v) {
  return qj::from_value<AnisotropicKuwaharaParameters>(v);
}

}  // namespace quorvane::effects
