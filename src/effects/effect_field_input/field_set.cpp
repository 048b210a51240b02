/*
 * Turns an effect's field requests into byte masks on the CPU. resolve_field_set walks the
 * requests in order, gets each input from field_request_input, which falls back on
 * default_field_input, and hands it to resolve_effect_field together with the frame. The first
 * error ends the walk and drops the fields gathered so far, while a warning is kept and the walk
 * goes on. The GPU walk calls field_request_input too, so both read members and choose defaults by
 * the same rules.
 */
#include "effects/effect_field_input/field_set.h"

namespace quorvane::effects {

EffectFieldInput default_field_input(std::string_view effect_type, std::string_view field_name,
                                     FieldSemantic semantic) {
  EffectFieldInput in;
  in.semantic = semantic;
  switch (semantic) {
    case FieldSemantic::opacity:
    case FieldSemantic::height:
      in.source.value = SourceAlpha{};
      break;
    case FieldSemantic::depth: {
      EffectFieldSource::Procedural p;
      p.shape.value = ShapeField::Radial{0.5f, 0.5f, 0.5f};
      p.feather = 0.05f;
      in.source.value = std::move(p);
      break;
    }
    case FieldSemantic::luminance:
    case FieldSemantic::edge:
      in.source.value = SourceLuminance{};
      break;
  }
  // Comes after the switch because it replaces the source chosen there; the semantic stays as
  // passed in.
  if (effect_type == "long_shadow" && field_name == "casterField") {
    in.source.value = SourceLuminance{};
    in.invert = true;
  }
  return in;
}

std::expected<std::optional<EffectFieldInput>, std::string> field_request_input(
    std::string_view effect_type, const EffectFieldRequest& request, const json::Value& parameters,
    float render_scale) {
  // Parameters that are not an object count as having no members, so the request ends in the
  // optional check or the default below.
  if (parameters.is_object()) {
    if (auto it = parameters.find(request.name); it != parameters.end()) {
      auto read = parse_effect_field_input(json::Value(*it));
      if (!read) {
        return std::unexpected("Invalid " + std::string(effect_type) + " field input `" +
                               request.name + "`: " + read.error());
      }
      read->semantic = request.semantic;
      // Only a member read from the parameters is scaled; the defaults below are returned as
      // built.
      scale_field_input_lengths(*read, render_scale);
      return std::optional<EffectFieldInput>(std::move(*read));
    }
  }
  if (request.optional) return std::optional<EffectFieldInput>();
  return std::optional<EffectFieldInput>(
      default_field_input(effect_type, request.name, request.semantic));
}

std::expected<FieldSet, std::string> resolve_field_set(std::string_view effect_type,
                                                       std::span<const EffectFieldRequest> requests,
                                                       const json::Value& parameters,
                                                       std::span<const uint8_t> frame,
                                                       uint32_t width, uint32_t height) {
  FieldSet set;
  for (const EffectFieldRequest& request : requests) {
    // No render scale is passed, so the declared default of 1 applies.
    auto input = field_request_input(effect_type, request, parameters);
    if (!input) return std::unexpected(std::move(input.error()));
    // The outer level carries an error, the inner one an absent optional member, which leaves no
    // entry in the set.
    if (!*input) continue;
    FieldContext ctx;
    ctx.frame = frame;
    ctx.width = width;
    ctx.height = height;
    auto field = resolve_effect_field(**input, ctx);
    if (!field) return std::unexpected(std::move(field.error()));
    if (field->warning) {
      set.warnings.push_back({request.name, field->warning->code, field->warning->message});
    }
    // A name requested twice keeps its last field, though the warnings of both stay in the list.
    set.fields.insert_or_assign(request.name,
                                FieldSetEntry{std::move(field->mask), field->semantic});
  }
  return set;
}

}  // namespace quorvane::effects
