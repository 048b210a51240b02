// The per-effect execution plan: which effect a descriptor really asks for (its canonical
// kind) and, for 29 multi-pass kinds, the graph of named GPU passes the effect runs, the
// frame-sized fields it needs from the renderer and six quality values chosen from the
// render's quality tier. Data only; nothing here touches the GPU.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvane::gpu {

// Pixel formats of a pass's output.
enum class PassFormat : uint8_t { rgba8 = 0, scalar_f32 = 1, vec4_f32 = 2, none = 255 };

struct ExecutionPass {
  std::vector<std::string> inputs;  // passes whose outputs this pass reads (earlier ones)
  uint32_t resolution_divisor = 1;  // works at ceil(W / d) x ceil(H / d)
  PassFormat format = PassFormat::rgba8;
  std::string name;                 // unique within the plan
  bool intermediate = false;        // a later pass reads the output
};

// Field kinds: 0 regionField and casterField, 1 heightField, 2 depthField.
struct FieldRequirement {
  std::string name;
  uint8_t field_kind = 0;
  uint8_t from_parameter = 0;  // 1: bound only when the parameters hold a key of that name
};

struct EffectExecutionPlan {
  std::string kind;
  std::vector<FieldRequirement> fields;
  std::vector<ExecutionPass> passes;
  uint32_t sample_count = 0;
  uint32_t iteration_cap = 0;
  float quality_scale = 1.0f;
  uint32_t aa_samples = 1;
  uint32_t quality_level = 0;
  uint8_t quality_tier = 4;
};

// The tier of a render-quality value: <= 0.1 gives 0, <= 0.25 1, <= 0.5 2, <= 0.75 3,
// anything else (NaN included) 4.
uint8_t quality_tier_of(float quality);

// The umbrella types ("matte", "filter", "texture", "surface", "distortion", "layer_style",
// "data_corruption") carry the concrete kind in "effectType"; the texture displacement
// with "mapSource" "drops" is the kind "drops". A view into the type, the parameters or a
// constant.
std::string_view canonical_effect_kind(std::string_view effect_type, const json::Value& parameters);

// No plan (the kind needs none), a plan, or the text of a plan that fails validation.
std::expected<std::optional<EffectExecutionPlan>, std::string> build_effect_execution_plan(
    std::string_view effect_type, const json::Value& parameters, uint8_t quality_tier);

// The first violation: an unnamed or duplicate pass, a zero divisor on a pass with a format,
// or an input that is missing or defined by a later pass.
std::expected<void, std::string> validate_execution_plan(const EffectExecutionPlan& plan);

}  // namespace quorvane::gpu
