// `execute_effect_resident`: runs one effect of the layer stack on a frame that stays on the
// GPU, recording its work (normally into the walk's open resident batch), and answers with
// exactly one of four outcomes:
//   - a new GPU-resident frame written by the recorded work;
//   - the input frame handed back unchanged, a second reference to the same buffer (the
//     effect would change nothing);
//   - not resident: declined before anything was recorded for this effect; the walk then
//     flushes its batch and runs the effect through `dispatch_effect` on CPU bytes;
//   - an error text, which ends the walk.
// The frame around the arms: the plan and the check of the caller's resident fields (words
// "resident field"); the early declines (no GPU, no GPU context, no pipeline registry,
// an empty frame); the input made GPU-resident once; the fields resolved on the GPU when
// the plan lists some and the caller gave none; the effective kind (an umbrella's
// `effectType`, empty when it is not a string, which matches nothing); the height-field
// route; the flat type match (effect_types.h), where filter-only arms decline under any
// type but "filter", and an arm whose kind `dispatch_effect` would not run under the same
// type declines too (a sub-kind of another umbrella, a sub-kind given as the effect type, a
// matte that keys neither colour nor luminance), so that such an effect fails with the
// dispatcher's text with or without a GPU. Everything the call holds is released on every
// way out. Unlike `dispatch_effect`, this path never reports a missing or unknown sub-kind.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/execution_plan.h"
#include "effects/effect_field_input/resident_field_set.h"
#include "gpu/layer/resident_batch.h"
#include "json/value.h"

namespace quorvane::gpu {
struct GpuContext;
struct GpuPipelineRegistry;
struct ResidentBatch;
}  // namespace quorvane::gpu

namespace quorvane::effects {

class AppHandle;
// The effect cache: the arms record into it, the frame only hands it on.
struct EffectCache;

// The walk's frame as the executor sees it: CPU bytes or a GPU-resident buffer (the GPU
// layer's layer buffer, shared), with its size.
struct ResidentFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  std::shared_ptr<const void> buffer;

  bool gpu_resident() const { return buffer != nullptr; }
};

// One GPU-resident field: one value a pixel at the frame size, and its semantic.
struct ResidentEffectField {
  std::shared_ptr<const void> buffer;
  EffectFieldSemantic semantic = EffectFieldSemantic::opacity;
};
using ResidentFieldMap = std::map<std::string, ResidentEffectField, std::less<>>;

struct ResolvedResidentEffectFields {
  EffectExecutionPlan plan;
  ResidentFieldMap fields;
};

struct ResidentRequest {
  std::string_view effect_type;
  ResidentFrame input;
  const json::Value* parameters = nullptr;  // null reads as JSON null
  AppHandle* app = nullptr;
  float render_scale = 1.0f;
  std::string_view effect_id;
  // The walk's open resident batch (gpu/layer/resident_batch.h): arms record their passes
  // into it and count them; without one an arm submits a batch of its own.
  gpu::ResidentBatch* batch = nullptr;
  EffectCache* cache = nullptr;
  const ResolvedResidentEffectFields* resolved_fields = nullptr;
  std::optional<uint64_t> input_key;
};

enum class ResidentOutcomeKind : uint8_t { frame, unchanged, not_resident };

struct ResidentOutcome {
  ResidentOutcomeKind kind = ResidentOutcomeKind::not_resident;
  ResidentFrame frame;  // the new frame, or the input itself for `unchanged`

  static ResidentOutcome new_frame(ResidentFrame f) {
    return {ResidentOutcomeKind::frame, std::move(f)};
  }
  static ResidentOutcome unchanged(const ResidentFrame& input) {
    return {ResidentOutcomeKind::unchanged, input};
  }
  static ResidentOutcome not_resident() { return {}; }
};
using ResidentResult = std::expected<ResidentOutcome, std::string>;

// The shared GPU objects of one call.
struct GpuHandles {
  std::shared_ptr<const gpu::GpuContext> context;
  std::shared_ptr<const gpu::GpuPipelineRegistry> pipelines;
};

struct ResidentArmCall {
  const ResidentRequest& request;
  const json::Value& parameters;
  std::string_view kind;  // the effective kind
  const EffectExecutionPlan* plan = nullptr;
  const GpuHandles& gpu;
  const std::shared_ptr<const void>& input_buffer;  // the input on the GPU
  const ResidentFieldMap* fields = nullptr;         // none when the call has no field map
};
using ResidentArmFn = ResidentResult (*)(const ResidentArmCall& call);

// The batch an arm records its passes into: the request's open batch, or, without one, a
// batch of the arm's own that is submitted when this ends.
class ArmBatch {
public:
  explicit ArmBatch(const ResidentArmCall& call)
      : given_(call.request.batch), context_(call.gpu.context) {}
  ~ArmBatch() {
    if (given_ != nullptr || !own_.encoder) return;
    if (context_ == nullptr) {
      auto shared = gpu::shared_gpu_context();
      if (shared) context_ = *shared;
    }
    if (context_ != nullptr) gpu::submit_resident_batch(*context_, own_);
  }
  ArmBatch(const ArmBatch&) = delete;
  ArmBatch& operator=(const ArmBatch&) = delete;

  gpu::ResidentBatch& batch() { return given_ != nullptr ? *given_ : own_; }

private:
  gpu::ResidentBatch* given_;
  std::shared_ptr<const gpu::GpuContext> context_;
  gpu::ResidentBatch own_;
};

// One arm of the flat match. `filter_only` arms exist only as sub-kinds of "filter" and
// decline under any other effect type.
struct ResidentEffectArm {
  std::string_view kind;
  ResidentArmFn run = nullptr;
  bool filter_only = false;
};

// The material pass of a height-field kind on the resident path (plan kind rows).
struct ResidentHeightFieldArm {
  std::string_view kind;
  ResidentArmFn run = nullptr;
};

struct ResidentServices {
  PlanBuilder build_plan = nullptr;
  // The GPU context and pipeline registry, or none (the executor declines; texts dropped).
  std::optional<GpuHandles> (*acquire_gpu)() = nullptr;
  // The input's buffer: its own when GPU-resident, otherwise uploaded from its bytes.
  std::expected<std::shared_ptr<const void>, std::string> (*ensure_gpu_resident)(
      const ResidentFrame& frame, const GpuHandles& gpu) = nullptr;
  // Resolves the plan's fields on the GPU, their pixel lengths at the render scale.
  std::expected<ResidentFieldMap, std::string> (*resolve_fields)(
      const GpuHandles& gpu, const EffectExecutionPlan& plan, const json::Value& parameters,
      const std::shared_ptr<const void>& input, uint32_t width, uint32_t height,
      float render_scale) = nullptr;
  std::span<const ResidentEffectArm> arms;
  std::span<const ResidentHeightFieldArm> height_field_arms;
  // The arms of `dispatch_effect`: a kind they would not run under the effect's type is
  // not resident either. Empty: only the filter and matte rules apply.
  std::span<const CpuEffectArm> cpu_arms;
};

// The shared GPU context and registry when `gpu_context_available` and both are built.
std::optional<GpuHandles> acquire_shared_gpu();

// --- Fields on the GPU ------------------------------------------------------------------------

// The plan's field requirements as the requests of a field set, in order.
std::vector<EffectFieldRequest> plan_field_requests(const EffectExecutionPlan& plan);
// A field set as the executor binds it: each field's buffer (a gpu::LayerBuffer, shared)
// with its semantic.
ResidentFieldMap resident_field_map(const ResidentFieldSet& set);
// Logs each warning of a field set once, at warning level under "quorvane::effects::fields"
// ("resident effect field resolved with a nonfatal warning", with the effect's id and type
// when known, the field, the code and the message).
void log_resident_field_warnings(const ResidentFieldSet& set, std::string_view effect_id,
                                 std::string_view effect_type);
// The executor's `resolve_fields` service: the plan's fields resolved on the GPU from the
// input alone (no layer mask, no asset store: those sources give zero fields), warnings
// logged.
std::expected<ResidentFieldMap, std::string> resolve_executor_fields(
    const GpuHandles& gpu, const EffectExecutionPlan& plan, const json::Value& parameters,
    const std::shared_ptr<const void>& input, uint32_t width, uint32_t height,
    float render_scale = 1.0f);

// The editor's tables and services (the rows of effect_arms.cpp); these and the one-argument
// `execute_effect_resident` live in qv_effects_arms, above the families.
const ResidentServices& default_resident_services();
std::span<const ResidentEffectArm> resident_effect_arms();
std::span<const ResidentHeightFieldArm> resident_height_field_arms();

// The effective kind: an umbrella's string `effectType` (empty otherwise), else the type.
std::string_view resident_effective_kind(std::string_view effect_type,
                                         const json::Value& parameters);

ResidentResult execute_effect_resident(const ResidentRequest& request);
ResidentResult execute_effect_resident(const ResidentRequest& request,
                                       const ResidentServices& services);

}  // namespace quorvane::effects
