// Field sets: every field an effect asks for, resolved in one walk over its requests. A
// request names a member of the effect's `parameters`; a present member is read as an
// `EffectFieldInput` (a malformed one fails the whole set), an absent one is skipped when
// optional and otherwise takes the default input of the request's semantic. The request's
// semantic always replaces the user's. The CPU-visible dispatch has neither a layer mask
// nor an asset store, so those sources give zero fields with their warnings.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "effects/effect_field/effect_field_resolve.h"
#include "json/value.h"

namespace quorvane::effects {

struct EffectFieldRequest {
  std::string name;
  FieldSemantic semantic = FieldSemantic::opacity;
  bool optional = false;
};

struct FieldSetWarning {
  std::string field;
  std::string code;
  std::string message;
};

struct FieldSetEntry {
  MaskBuffer mask;
  FieldSemantic semantic = FieldSemantic::opacity;
};

struct FieldSet {
  std::vector<FieldSetWarning> warnings;  // in request order
  std::unordered_map<std::string, FieldSetEntry> fields;
};

// By semantic: "opacity" and "height" the source alpha, "depth" a radial shape (centre 0.5,
// 0.5, radius 0.5, feather 0.05), "luminance" and "edge" the source luminance; the
// "long_shadow" effect's "casterField" takes the inverted source luminance.
EffectFieldInput default_field_input(std::string_view effect_type, std::string_view field_name,
                                     FieldSemantic semantic);

// The input of one request: the member read and given the request's semantic, the default
// input, or none for an absent optional member. A malformed member gives "Invalid <type>
// field input `<name>`: <reader error>". The member's pixel lengths are scaled to the render
// (`scale_field_input_lengths`).
std::expected<std::optional<EffectFieldInput>, std::string> field_request_input(
    std::string_view effect_type, const EffectFieldRequest& request, const json::Value& parameters,
    float render_scale = 1.0f);

std::expected<FieldSet, std::string> resolve_field_set(std::string_view effect_type,
                                                       std::span<const EffectFieldRequest> requests,
                                                       const json::Value& parameters,
                                                       std::span<const uint8_t> frame,
                                                       uint32_t width, uint32_t height);

}  // namespace quorvane::effects
