// An effect field input: a scalar field (one value 0..1 per pixel) that steers an effect,
// saying where it applies and how strongly, or giving it a height or depth map. An effect
// carries one under a role key of its parameters ("regionField", "casterField",
// "heightField", "depthField"). The field comes from a source (the effect's input alpha or
// luminance, the layer mask, a procedural shape or an image asset) and is then shaped:
// levels from `blackPoint` to `whitePoint`, inversion, an optional cut at `threshold`,
// erosion, dilation and blur. The reader stores every number as given; the field builder
// clamps the levels and the threshold to 0..1, rounds the radii and skips those at 0 or
// below.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "effects/effect_field/effect_field_source.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

// The role of the field for the effect; "edge" makes the builder take the edges of the
// source first.
using EffectFieldSemantic = FieldSemantic;

struct EffectFieldInput {
  EffectFieldSemantic semantic = EffectFieldSemantic::opacity;
  EffectFieldSource source;  // the first variant: the source's alpha
  bool invert = false;
  float blackPoint = 0.0f;
  float whitePoint = 1.0f;
  float blurPx = 0.0f;
  std::optional<float> threshold;
  float erodePx = 0.0f;
  float dilatePx = 0.0f;
};

inline const auto& describe(qj::tag<EffectFieldInput>) {
  using R = EffectFieldInput;
  static const auto desc = qj::record<R>("EffectFieldInput")
                               .field("semantic", &R::semantic)
                               .field("source", &R::source)
                               .field("invert", &R::invert)
                               .field("blackPoint", &R::blackPoint)
                               .field("whitePoint", &R::whitePoint)
                               .field("blurPx", &R::blurPx)
                               .field("threshold", &R::threshold)
                               .field("erodePx", &R::erodePx)
                               .field("dilatePx", &R::dilatePx);
  return desc;
}

// Consumes the value: callers hand over a copy of the role member they found.
std::expected<EffectFieldInput, std::string> parse_effect_field_input(qj::Value&& v);

// The pixel lengths of an input (blurPx, erodePx, dilatePx) are full-resolution pixels; a render
// at `render_scale` (the layer's pixel size over the full-resolution canvas) shrinks them by that
// ratio so a field keeps its size relative to the picture. A scale that is not a positive finite
// number leaves them unchanged.
void scale_field_input_lengths(EffectFieldInput& in, float render_scale);

}  // namespace quorvane::effects
