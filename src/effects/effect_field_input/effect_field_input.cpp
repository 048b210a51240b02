#include "effects/effect_field_input/effect_field_input.h"

namespace quorvane::effects {

std::expected<EffectFieldInput, std::string> parse_effect_field_input(qj::Value&& v) {
  return qj::from_value<EffectFieldInput>(std::move(v));
}

}  // namespace quorvane::effects
