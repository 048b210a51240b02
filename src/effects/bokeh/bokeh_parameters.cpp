/*
 * Fills the bokeh record through the generic reader and its description table.
 */
#include "effects/bokeh/bokeh_parameters.h"

namespace quorvane::effects {

std::expected<BokehParameters, std::string> parse_bokeh_parameters(const qj::Value& v) {
  return qj::from_value<BokehParameters>(v);
}

}  // namespace quorvane::effects
