// `dispatch_effect`: runs one effect of the layer stack on a frame whose pixels are in CPU
// memory and returns the effect's output frame.
//
// The effect is chosen by its type string (effect_types.h), and for the umbrella types by
// the sub-kind their parameters name; each (type, sub-kind) pair is one row of an arm table
// (`CpuEffectArm`). An arm reads the kind's parameter record (failing with its line of
// parameter_errors.h before anything runs), applies the effect and hands back the result.
// The frame around the arms, the same for every effect:
//   - entry: the effect id becomes the thread's video consumer and the given progress
//     reporter the thread's reporter; both are put back on every way out (EffectThreadScope);
//   - the execution plan: from the caller's resolved fields (whose fields are checked
//     against the plan's requirements), otherwise built from the type, the parameters and
//     the quality tier of the render scale;
//   - the height-field route of the glass kinds (plan kinds of is_height_field_kind), taken
//     before the type match;
//   - the type match, the umbrella sub-kinds and their missing or unknown texts;
//   - on success, the region-field composite when the caller's fields hold "regionField"
//     and the result keeps the input size.
// Every failure is an error text; no partial frame is returned with one. The frame itself
// logs nothing and makes no cancellation check.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/dispatch/effect_thread_state.h"
#include "effects/dispatch/execution_plan.h"
#include "effects/effect_field_input/effect_field_input.h"
#include "json/value.h"

namespace quorvane::effects {

// The application handle (managed states, front-end events); only referenced here.
class AppHandle;

// An owned RGBA8 frame.
struct CpuFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct EffectFieldWarning {
  std::string code;
  std::string message;
};

// One resolved scalar field: one byte a pixel at the frame size, with the nonfatal warning
// of its resolution, if any (a missing layer mask or asset).
struct ResolvedEffectField {
  std::vector<uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
  EffectFieldSemantic semantic = EffectFieldSemantic::opacity;
  std::optional<EffectFieldWarning> warning;
};

struct ResolvedEffectFields {
  EffectExecutionPlan plan;
  std::map<std::string, ResolvedEffectField, std::less<>> fields;
  std::vector<EffectFieldWarning> warnings;
};

// The arguments of one call, all borrowed for its duration.
struct DispatchRequest {
  std::string_view effect_type;
  std::span<const uint8_t> pixels;  // RGBA8, width x height x 4
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t canvas_width = 0;
  uint32_t canvas_height = 0;
  const json::Value* parameters = nullptr;  // null reads as JSON null
  AppHandle* app = nullptr;
  const RenderProgressReporter* progress = nullptr;
  std::string_view effect_id;
  float render_scale = 1.0f;
  uint64_t source_frame = 0;
  std::optional<double> timeline_time;
  const CpuFrame* previous_output = nullptr;
  std::span<const CpuFrame> history;
  const ResolvedEffectFields* resolved_fields = nullptr;
};

// What an arm sees: the request, the kind it runs (the sub-kind text for an umbrella, as
// given; the type otherwise) and the plan of the call, if any.
struct CpuArmCall;

// An arm's result. Results that must not pass through the region composite (video-source
// and live-capture frames of the image arms) say so.
struct CpuArmResult {
  CpuFrame frame;
  bool skip_region_composite = false;
};

using CpuArmFn = std::expected<CpuArmResult, std::string> (*)(const CpuArmCall& call);

// One arm: the effect type, the umbrella's sub-kind (empty for other types; the empty
// sub-kind of "filter" is the general filter family) and the function.
struct CpuEffectArm {
  std::string_view type;
  std::string_view sub_kind;
  CpuArmFn run = nullptr;
};

// The glass material pass of one height-field kind ("crystal_facets", "frosted_glass",
// "caustic_glass", "drops"): reads the material parameters with the plan's sample count and
// runs the pass over the height field (the route has checked sizes and the field).
struct HeightFieldCall {
  const DispatchRequest& request;
  const json::Value& parameters;
  const EffectExecutionPlan& plan;
  const ResolvedEffectField& height_field;
  const std::map<std::string, ResolvedEffectField, std::less<>>& fields;
};
using HeightFieldFn = std::expected<CpuFrame, std::string> (*)(const HeightFieldCall& call);

struct HeightFieldArm {
  std::string_view kind;
  HeightFieldFn run = nullptr;
};

// Resolves one field input against the input frame for the plan's kind; `input` is none
// when the parameters hold nothing under the field's name and the requirement is required
// (the resolver then takes the default input of the requirement's semantic).
using FieldResolver = std::expected<ResolvedEffectField, std::string> (*)(
    const EffectFieldRequirement& requirement, const std::optional<EffectFieldInput>& input,
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, std::string_view kind);

// What an arm sees (continued from above): the frame's field resolver, for arms that
// resolve their plan's fields themselves when the caller gave none.
struct CpuArmCall {
  const DispatchRequest& request;
  const json::Value& parameters;
  std::string_view kind;
  const EffectExecutionPlan* plan = nullptr;
  FieldResolver resolve_field = nullptr;
};

// The plan's fields resolved against the frame: for each requirement, the field input under
// its name in the parameters (skipped when absent and optional; the requirement's default
// input when absent and required). A bad input fails with "Invalid <kind> field input
// `<name>`: <reader error>"; a resolution error passes through; without a resolver,
// "<kind> field resolution unavailable for `<name>`". The inputs' pixel lengths are scaled
// to the render (`scale_field_input_lengths`).
std::expected<std::map<std::string, ResolvedEffectField, std::less<>>, std::string>
resolve_plan_fields(const EffectExecutionPlan& plan, const json::Value& parameters,
                    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                    FieldResolver resolver, float render_scale = 1.0f);

// The fields an arm reads: the caller's resolved fields when it gave some, otherwise the
// plan's fields resolved here with the call's resolver (released with the result). The call
// must have a plan.
struct ArmFields {
  std::map<std::string, ResolvedEffectField, std::less<>> local;
  const std::map<std::string, ResolvedEffectField, std::less<>>* given = nullptr;
  const std::map<std::string, ResolvedEffectField, std::less<>>& map() const {
    return given != nullptr ? *given : local;
  }
};
std::expected<ArmFields, std::string> plan_fields_of(const CpuArmCall& call);

// The services and tables a call runs with. A null plan builder means every kind goes on
// without a plan; a null field resolver fails the height-field route's local resolution.
struct DispatchServices {
  PlanBuilder build_plan = nullptr;
  FieldResolver resolve_field = nullptr;
  std::span<const CpuEffectArm> arms;
  std::span<const HeightFieldArm> height_field_arms;
};

// The editor's arm tables and services (the rows of effect_arms.cpp), and the dispatch
// through them; these live in qv_effects_arms, above the families.
const DispatchServices& default_dispatch_services();
std::span<const CpuEffectArm> cpu_effect_arms();
std::span<const HeightFieldArm> height_field_arms();
std::expected<CpuFrame, std::string> dispatch_effect(const DispatchRequest& request);

std::expected<CpuFrame, std::string> dispatch_effect(const DispatchRequest& request,
                                                     const DispatchServices& services);

// The arm that the type match selects, or the frame's error text ("Unknown effect type: x",
// an umbrella's missing or unknown text). Exposed for the tables' own tests.
struct CpuArmChoice {
  const CpuEffectArm* arm = nullptr;
  std::string_view kind;
};
std::expected<CpuArmChoice, std::string> select_cpu_arm(std::string_view effect_type,
                                                        const json::Value& parameters,
                                                        std::span<const CpuEffectArm> arms);

}  // namespace quorvane::effects
