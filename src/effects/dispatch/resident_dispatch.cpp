#include "effects/dispatch/resident_dispatch.h"

#include <utility>

#include "effects/dispatch/effect_types.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace {

const json::Value& null_value() {
  static const json::Value v;
  return v;
}

// The sub-kinds of "matte" that have resident arms; any other matte keys luminance on the
// CPU-visible path.
constexpr std::string_view kResidentMatteKinds[] = {"color_key", "luma_key"};

// Whether the arm of `kind` may run for an effect of `type`: only where `dispatch_effect`
// runs the same kind, so that both walks accept and refuse the same records.
bool resident_arm_reachable(std::string_view type, std::string_view kind, const json::Value& params,
                            const ResidentEffectArm& arm, std::span<const CpuEffectArm> cpu_arms) {
  if (arm.filter_only) return type == "filter";
  if (type == "filter") return false;
  if (type == "matte") return name_in(kResidentMatteKinds, kind);
  if (cpu_arms.empty()) return true;
  return select_cpu_arm(type, params, cpu_arms).has_value();
}

}  // namespace

std::optional<GpuHandles> acquire_shared_gpu() {
  if (!gpu::gpu_context_available()) return std::nullopt;
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  auto pipelines = gpu::shared_gpu_pipelines();
  if (!pipelines) return std::nullopt;
  return GpuHandles{*context, *pipelines};
}

std::string_view resident_effective_kind(std::string_view type, const json::Value& params) {
  if (!name_in(kResidentUmbrellaTypes, type)) return type;
  if (!params.is_object()) return {};
  auto it = params.find("effectType");
  if (it == params.end() || !it->is_string()) return {};
  return *it->get_ptr<const std::string*>();
}

ResidentResult execute_effect_resident(const ResidentRequest& req,
                                       const ResidentServices& services) {
  const json::Value& params = req.parameters != nullptr ? *req.parameters : null_value();
  const uint32_t width = req.input.width;
  const uint32_t height = req.input.height;

  // Held for the call; destroyed in reverse order: fields, input buffer, GPU objects, plan.
  std::optional<EffectExecutionPlan> built_plan;
  const EffectExecutionPlan* plan = nullptr;

  // Step 1: the plan, and the caller's fields checked against it.
  if (req.resolved_fields != nullptr) {
    plan = &req.resolved_fields->plan;
    auto checked = check_plan_fields(*plan, req.resolved_fields->fields, FieldCheckPath::resident);
    if (!checked) return std::unexpected(std::move(checked.error()));
  } else if (services.build_plan != nullptr) {
    auto built = services.build_plan(req.effect_type, params, quality_tier(req.render_scale));
    if (!built) return std::unexpected(std::move(built.error()));
    built_plan = std::move(*built);
    if (built_plan) plan = &*built_plan;
  }

  // Step 2: declines before anything is read or recorded.
  std::optional<GpuHandles> gpu =
      services.acquire_gpu != nullptr ? services.acquire_gpu() : std::nullopt;
  if (!gpu) return ResidentOutcome::not_resident();
  if (width == 0 || height == 0) return ResidentOutcome::not_resident();
  // A frame beyond one storage binding cannot be bound by any pass: the device would reject
  // every bind group and the frame would come back unwritten. The CPU-visible path takes it,
  // where the runners check the size themselves.
  if (gpu->context != nullptr &&
      !gpu::check_frame_binding(*gpu->context, "resident effect", width, height)) {
    return ResidentOutcome::not_resident();
  }

  // Step 3: the input on the GPU.
  std::shared_ptr<const void> input_buffer;
  if (req.input.gpu_resident()) {
    input_buffer = req.input.buffer;
  } else {
    if (services.ensure_gpu_resident == nullptr) return ResidentOutcome::not_resident();
    auto uploaded = services.ensure_gpu_resident(req.input, *gpu);
    if (!uploaded) return std::unexpected(std::move(uploaded.error()));
    input_buffer = std::move(*uploaded);
  }

  // Step 4: fields.
  std::optional<ResidentFieldMap> local_fields;
  const ResidentFieldMap* fields = nullptr;
  if (req.resolved_fields != nullptr) {
    fields = &req.resolved_fields->fields;
  } else if (plan != nullptr && !plan->fields.empty()) {
    if (services.resolve_fields == nullptr) return ResidentOutcome::not_resident();
    auto resolved =
        services.resolve_fields(*gpu, *plan, params, input_buffer, width, height, req.render_scale);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    local_fields = std::move(*resolved);
    fields = &*local_fields;
  }

  // Work recorded so far (the walk's earlier passes, the fields just resolved) is submitted
  // before the arm runs: an arm that submits an encoder of its own would otherwise run ahead
  // of the passes that write its input and fields. Arms that record into the batch open a
  // new encoder for their passes.
  if (req.batch != nullptr && req.batch->encoder && gpu->context != nullptr) {
    gpu::submit_resident_batch(*gpu->context, *req.batch);
  }

  // Step 5: the effective kind.
  const std::string_view kind = resident_effective_kind(req.effect_type, params);

  // Step 6: the height-field route.
  if (plan != nullptr && is_height_field_kind(plan->kind)) {
    for (const ResidentHeightFieldArm& arm : services.height_field_arms) {
      if (arm.kind == plan->kind && arm.run != nullptr) {
        return arm.run(ResidentArmCall{req, params, plan->kind, plan, *gpu, input_buffer, fields});
      }
    }
    return ResidentOutcome::not_resident();
  }

  // Step 7: the flat type match.
  if (kind.size() < kResidentEffectKindMinLength || kind.size() > kResidentEffectKindMaxLength ||
      !name_in(kResidentEffectKinds, kind)) {
    return ResidentOutcome::not_resident();
  }
  for (const ResidentEffectArm& arm : services.arms) {
    if (arm.kind.size() != kind.size() || arm.kind != kind || arm.run == nullptr) continue;
    if (!resident_arm_reachable(req.effect_type, kind, params, arm, services.cpu_arms)) {
      return ResidentOutcome::not_resident();
    }
    return arm.run(ResidentArmCall{req, params, kind, plan, *gpu, input_buffer, fields});
  }
  return ResidentOutcome::not_resident();
}

std::vector<EffectFieldRequest> plan_field_requests(const EffectExecutionPlan& plan) {
  std::vector<EffectFieldRequest> out;
  out.reserve(plan.fields.size());
  for (const EffectFieldRequirement& r : plan.fields) {
    out.push_back(EffectFieldRequest{r.name, r.semantic, r.optional});
  }
  return out;
}

ResidentFieldMap resident_field_map(const ResidentFieldSet& set) {
  ResidentFieldMap out;
  for (const auto& [name, field] : set.fields) {
    out.insert_or_assign(
        name, ResidentEffectField{std::make_shared<const gpu::LayerBuffer>(field.buffer),
                                  field.semantic});
  }
  return out;
}

void log_resident_field_warnings(const ResidentFieldSet& set, std::string_view effect_id,
                                 std::string_view effect_type) {
  for (const FieldSetWarning& w : set.warnings) {
    QV_WARN("quorvane::effects::fields", "resident effect field resolved with a nonfatal warning",
            {"effect_id", std::string(effect_id)}, {"effect_type", std::string(effect_type)},
            {"field", w.field}, {"code", w.code}, {"message", w.message});
  }
}

std::expected<ResidentFieldMap, std::string> resolve_executor_fields(
    const GpuHandles& gpu, const EffectExecutionPlan& plan, const json::Value& parameters,
    const std::shared_ptr<const void>& input, uint32_t width, uint32_t height, float render_scale) {
  if (gpu.context == nullptr || input == nullptr) {
    return std::unexpected(std::string("resident field resolution needs a GPU context and input"));
  }
  const std::vector<EffectFieldRequest> requests = plan_field_requests(plan);
  auto set = resolve_executor_field_set(*gpu.context, plan.kind, requests, parameters,
                                        *static_cast<const gpu::LayerBuffer*>(input.get()), width,
                                        height, render_scale);
  if (!set) return std::unexpected(std::move(set.error()));
  log_resident_field_warnings(*set, {}, plan.kind);
  return resident_field_map(*set);
}

}  // namespace quorvane::effects
