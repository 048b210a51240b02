/*
 * Turns a JSON value into the layer style record through its `describe` table.
 */
#include "effects/layer_style/layer_style_parameters.h"

namespace quorvane::effects {

std::expected<LayerStyleParameters, std::string> parse_layer_style_parameters(const qj::Value& v) {
  return qj::from_value<LayerStyleParameters>(v);
}

}  // namespace quorvane::effects
