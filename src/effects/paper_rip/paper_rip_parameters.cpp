/*
 * Turns a JSON value into the paper rip record through its field description.
 */
#include "effects/paper_rip/paper_rip_parameters.h"

namespace quorvane::effects {

std::expected<PaperRipParameters, std::string> parse_paper_rip_parameters(const qj::Value& v) {
  return qj::from_value<PaperRipParameters>(v);
}

}  // namespace quorvane::effects
