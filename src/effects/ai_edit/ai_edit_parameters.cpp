/*
 * Turns JSON values into typed generative-edit parameters, following the `describe` tables beside
 * the types; a value that does not fit comes back as an error string.
 */
#include "effects/ai_edit/ai_edit_parameters.h"

namespace quorvane::effects {

std::expected<AiEditParameters, std::string> parse_ai_edit_parameters(const qj::Value& v) {
  return qj::from_value<AiEditParameters>(v);
}
std::expected<AiOutpaintParameters, std::string> parse_ai_outpaint_parameters(const qj::Value& v) {
  return qj::from_value<AiOutpaintParameters>(v);
}
std::expected<OutpaintOutputMode, std::string> parse_outpaint_output_mode(const qj::Value& v) {
  return qj::from_value<OutpaintOutputMode>(v);
}

}  // namespace quorvane::effects
