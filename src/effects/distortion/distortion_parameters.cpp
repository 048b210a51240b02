/*
 * Passes the record or the error text of `qj::from_value` on unchanged.
 */
#include "effects/distortion/distortion_parameters.h"

namespace quorvane::effects {

std::expected<DistortionParameters, std::string> parse_distortion_parameters(const qj::Value& v) {
  return qj::from_value<DistortionParameters>(v);
}

}  // namespace quorvane::effects
