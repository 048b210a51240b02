/*
 * Turns the GPU core's effect plan into the dispatch's own form and writes the texts used when a
 * plan or one of its fields does not fit. The plan built here carries the field requirements in
 * the core's order, and the header's template check walks them and calls the message functions on
 * the first failure. The functions keep no state between calls.
 */
#include "effects/dispatch/execution_plan.h"

#include <array>
#include <cmath>

#include "gpu/plan/execution_plan.h"

namespace quorvane::effects {

// The word is picked by the enumerator's numeric value, so the table order must follow the enum:
// value 2 gives "Depth". A value past the table falls back to "Opacity" instead of reading out of
// bounds.
std::string_view effect_field_semantic_word(EffectFieldSemantic semantic) {
  static constexpr std::array<std::string_view, 5> kWords = {"Opacity", "Height", "Depth",
                                                             "Luminance", "Edge"};
  auto i = static_cast<size_t>(semantic);
  return i < kWords.size() ? kWords[i] : std::string_view{"Opacity"};
}

// The tests run upwards with inclusive bounds, so 0.25 gives tier 1, 0.3 gives tier 2 and a
// negative scale gives 0.
uint8_t quality_tier(float s) {
  // Each bound is the f32 nearest to the decimal; NaN fails every test and gives 4.
  if (s <= 0.1f) return 0;
  if (s <= 0.25f) return 1;
  if (s <= 0.5f) return 2;
  if (s <= 0.75f) return 3;
  return 4;
}

std::string grave_quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  out += name;
  out += '`';
  return out;
}

// For kind "drops" on the resident path this gives, for example: drops resident field
// `heightField` has Opacity semantics; expected Height.
std::string field_semantic_mismatch(std::string_view kind, std::string_view field,
                                    EffectFieldSemantic found, EffectFieldSemantic expected,
                                    FieldCheckPath path) {
  std::string out{kind};
  out += path == FieldCheckPath::resident ? " resident field " : " field ";
  out += grave_quoted(field);
  out += " has ";
  out += effect_field_semantic_word(found);
  out += " semantics; expected ";
  out += effect_field_semantic_word(expected);
  return out;
}

std::string field_missing(std::string_view kind, std::string_view field, FieldCheckPath path) {
  std::string out{kind};
  out += path == FieldCheckPath::resident ? " is missing required resident field "
                                          : " is missing required field ";
  out += grave_quoted(field);
  return out;
}

bool is_height_field_kind(std::string_view kind) {
  return kind == "frosted_glass" || kind == "caustic_glass" || kind == "crystal_facets" ||
         kind == "drops";
}

}  // namespace quorvane::effects

namespace quorvane::effects {

std::string execution_plan_missing(std::string_view name) {
  std::string out{name};
  out += " execution plan missing";
  return out;
}

PlanOutcome build_dispatch_plan(std::string_view effect_type, const json::Value& parameters,
                                uint8_t quality_tier) {
  auto built = gpu::build_effect_execution_plan(effect_type, parameters, quality_tier);
  if (!built) return std::unexpected(std::move(built.error()));
  // Needing no plan is a success holding an empty optional, which callers must keep apart from the
  // error above.
  if (!*built) return std::optional<EffectExecutionPlan>();
  const gpu::EffectExecutionPlan& g = **built;
  EffectExecutionPlan plan;
  plan.kind = g.kind;
  for (const gpu::FieldRequirement& f : g.fields) {
    // Only height and depth have a code of their own here; any other field_kind becomes opacity.
    const EffectFieldSemantic semantic = f.field_kind == 1   ? EffectFieldSemantic::height
                                         : f.field_kind == 2 ? EffectFieldSemantic::depth
                                                             : EffectFieldSemantic::opacity;
    plan.fields.push_back(EffectFieldRequirement{f.name, semantic, f.from_parameter == 1});
  }
  plan.sample_count = g.sample_count;
  // The tier is the one the core reports in its plan, not the argument passed in.
  plan.quality_tier = g.quality_tier;
  plan.iteration_cap = g.iteration_cap;
  plan.quality_scale = g.quality_scale;
  plan.aa_samples = g.aa_samples;
  plan.quality_level = g.quality_level;
  return std::optional<EffectExecutionPlan>(std::move(plan));
}

}  // namespace quorvane::effects
