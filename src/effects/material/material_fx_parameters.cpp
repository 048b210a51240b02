/*
 * Reads the record from JSON and finds field positions by key, both through its `describe` table.
 */
#include "effects/material/material_fx_parameters.h"

namespace quorvane::effects {

std::expected<MaterialFxParameters, std::string> parse_material_fx_parameters(const qj::Value& v) {
  return qj::from_value<MaterialFxParameters>(v);
}

size_t material_fx_parameters_field_for_key(std::string_view key) {
  int i = describe(qj::tag<MaterialFxParameters>{}).info().lookup(key);
  // A negative index means an unknown key.
  return i < 0 ? material_fx_field_count : static_cast<size_t>(i);
}

}  // namespace quorvane::effects
