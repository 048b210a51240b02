/*
 * Reads a field input by its record description and rescales its pixel lengths for a render size.
 */
#include "effects/effect_field_input/effect_field_input.h"

#include <cmath>

namespace quorvane::effects {

std::expected<EffectFieldInput, std::string> parse_effect_field_input(qj::Value&& v) {
  return qj::from_value<EffectFieldInput>(std::move(v));
}

// Multiplies in place, so call it once per input: at scale 0.5 a blur of 8 becomes 4, and a second
// call makes it 2.
void scale_field_input_lengths(EffectFieldInput& in, float render_scale) {
  if (!std::isfinite(render_scale) || !(render_scale > 0.0f) || render_scale == 1.0f) return;
  in.blurPx *= render_scale;
  in.erodePx *= render_scale;
  in.dilatePx *= render_scale;
}

}  // namespace quorvane::effects
