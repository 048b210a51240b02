// The per-effect execution plan, the quality tier it is built with, and the checks of the
// effect fields a caller resolved against the plan's field requirements.
//
// Both dispatch frames (effect_dispatch.h on CPU-visible frames, resident_dispatch.h on
// GPU-resident frames) use these the same way: resolved fields given by the caller carry
// the plan; otherwise the plan is built from the effect type, its parameters and the
// quality tier of the render scale. The two frames word their field messages apart only by
// the word "resident".
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/effect_field/effect_field_source.h"
#include "json/value.h"

namespace quorvane::effects {

using EffectFieldSemantic = FieldSemantic;

// "Opacity", "Height", "Depth", "Luminance", "Edge": the words of field messages.
std::string_view effect_field_semantic_word(EffectFieldSemantic semantic);

// Quality tier 0..4 of a render scale (f32 comparisons; NaN gives 4).
uint8_t quality_tier(float render_scale);

struct EffectFieldRequirement {
  std::string name;  // "heightField", "regionField", "casterField", "depthField"
  EffectFieldSemantic semantic = EffectFieldSemantic::opacity;
  bool optional = false;
};

struct EffectExecutionPlan {
  std::string kind;  // canonical kind: an umbrella's sub-kind, "drops" for the drops form
  std::vector<EffectFieldRequirement> fields;  // in the order they are checked
  uint32_t sample_count = 0;
  uint8_t quality_tier = 4;
  // Further values the plan derives from the tier, read by individual arms: the cap of
  // effect counts, the working-size scale, the anti-aliasing samples (the toon block) and the
  // quality level (the octaves of halftone, risograph and watercolour).
  uint32_t iteration_cap = 0;
  float quality_scale = 1.0f;
  uint32_t aa_samples = 1;
  uint32_t quality_level = 0;
};

// The plan builder: a plan, no plan (nullopt: the kind needs none), or the builder's error.
using PlanOutcome = std::expected<std::optional<EffectExecutionPlan>, std::string>;
using PlanBuilder = PlanOutcome (*)(std::string_view effect_type, const json::Value& parameters,
                                    uint8_t quality_tier);

// The editor's plan builder: the GPU core's per-effect plans (canonical kind, field stages,
// quality values of the tier) in the dispatch's form; a field stage bound only when the
// parameters name it is optional.
PlanOutcome build_dispatch_plan(std::string_view effect_type, const json::Value& parameters,
                                uint8_t quality_tier);

// Which of the two frames checks the fields: the resident frame's messages say
// "resident field" and "required resident field".
enum class FieldCheckPath : uint8_t { cpu_visible, resident };

// Checks each requirement of `plan`, in order, against a field map whose mapped values
// have a member `semantic`; the first failing requirement gives its message.
template <class Map>
std::expected<void, std::string> check_plan_fields(const EffectExecutionPlan& plan,
                                                   const Map& fields, FieldCheckPath path);

// "`name`": a field name between grave accents.
std::string grave_quoted(std::string_view name);

// The two messages of a failed requirement.
std::string field_semantic_mismatch(std::string_view kind, std::string_view field,
                                    EffectFieldSemantic found, EffectFieldSemantic expected,
                                    FieldCheckPath path);
std::string field_missing(std::string_view kind, std::string_view field, FieldCheckPath path);

// The kinds that take the height-field route before the type match: "frosted_glass",
// "caustic_glass", "crystal_facets", "drops".
bool is_height_field_kind(std::string_view kind);

template <class Map>
std::expected<void, std::string> check_plan_fields(const EffectExecutionPlan& plan,
                                                   const Map& fields, FieldCheckPath path) {
  for (const EffectFieldRequirement& req : plan.fields) {
    auto it = fields.find(req.name);
    if (it == fields.end()) {
      if (req.optional) continue;
      return std::unexpected(field_missing(plan.kind, req.name, path));
    }
    if (it->second.semantic != req.semantic) {
      return std::unexpected(
          field_semantic_mismatch(plan.kind, req.name, it->second.semantic, req.semantic, path));
    }
  }
  return {};
}

}  // namespace quorvane::effects

namespace quorvane::effects {

// The line of an arm that needs a plan and has none: the display name (or, for the
// height-field kinds, the kind text) followed by " execution plan missing".
std::string execution_plan_missing(std::string_view name);

}  // namespace quorvane::effects
