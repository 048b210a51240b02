/*
 * Runs one effect on a CPU frame: settles on an execution plan, picks the code that handles the
 * effect, and may pass its output through a region composite. The plan comes from the caller's
 * resolved fields or from the plan builder, and may be absent. A height-field plan kind bypasses
 * the type match and goes through its own table; everything else is looked up by type and
 * sub-kind. Errors travel back as text through `std::expected`, and each step returns at the first
 * one. Plans, fields and chosen kinds are passed on as pointers or views, so their owners must
 * outlive the arm's run.
 */
#include "effects/dispatch/effect_dispatch.h"

#include <utility>

#include "effects/dispatch/effect_types.h"
#include "effects/dispatch/field_composite.h"

namespace quorvane::effects {

namespace {

// Static so that the returned reference stays valid after the call; it stands in when a request
// has no parameters.
const json::Value& null_value() {
  static const json::Value v;
  return v;
}

// The string member `key` of an object, or none.
const std::string* string_member(const json::Value& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return nullptr;
  // Points into `params` rather than copying, so the result lives only as long as that JSON value
  // is left unchanged.
  return it->get_ptr<const std::string*>();
}

// The first matching row wins. A row may still have a null `run`, which callers test for
// themselves.
const CpuEffectArm* find_arm(std::span<const CpuEffectArm> arms, std::string_view type,
                             std::string_view sub_kind) {
  for (const CpuEffectArm& arm : arms) {
    if (arm.type.size() == type.size() && arm.sub_kind.size() == sub_kind.size() &&
        arm.type == type && arm.sub_kind == sub_kind) {
      return &arm;
    }
  }
  return nullptr;
}

std::string unknown_type(std::string_view type) {
  std::string out = "Unknown effect type: ";
  out += type;
  return out;
}

using FieldMap = std::map<std::string, ResolvedEffectField, std::less<>>;

}  // namespace

// Walks the requirements in plan order and stops at the first error, dropping fields already
// resolved. Parameters that are not an object count as holding no inputs. If two requirements
// share a name, the later result replaces the earlier one.
std::expected<FieldMap, std::string> resolve_plan_fields(
    const EffectExecutionPlan& plan, const json::Value& params, std::span<const uint8_t> pixels,
    uint32_t width, uint32_t height, FieldResolver resolver, float render_scale) {
  FieldMap out;
  for (const EffectFieldRequirement& r : plan.fields) {
    std::optional<EffectFieldInput> input;
    if (params.is_object()) {
      auto it = params.find(r.name);
      if (it != params.end()) {
        auto read = parse_effect_field_input(json::Value(*it));
        if (!read) {
          return std::unexpected("Invalid " + plan.kind + " field input " + grave_quoted(r.name) +
                                 ": " + read.error());
        }
        scale_field_input_lengths(*read, render_scale);
        input = std::move(*read);
      }
    }
    // Comes before the resolver check, so a plan whose fields are all optional and absent succeeds
    // with an empty map even without a resolver.
    if (!input && r.optional) continue;
    if (resolver == nullptr) {
      return std::unexpected(plan.kind + " field resolution unavailable for " +
                             grave_quoted(r.name));
    }
    auto field = resolver(r, input, pixels, width, height, plan.kind);
    if (!field) return std::unexpected(std::move(field.error()));
    out.insert_or_assign(r.name, std::move(*field));
  }
  return out;
}

std::expected<ArmFields, std::string> plan_fields_of(const CpuArmCall& call) {
  ArmFields out;
  const DispatchRequest& r = call.request;
  // The pointer decides, not the content: an empty map from the caller is still used as it is.
  // `call.plan` is dereferenced only past this branch, so it must be set whenever the caller gave
  // no fields.
  if (r.resolved_fields != nullptr) {
    out.given = &r.resolved_fields->fields;
    return out;
  }
  auto resolved = resolve_plan_fields(*call.plan, call.parameters, r.pixels, r.width, r.height,
                                      call.resolve_field, r.render_scale);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  out.local = std::move(*resolved);
  return out;
}

namespace {

// The height-field route: checks, fields, and the material pass of the plan's kind.
std::expected<CpuArmResult, std::string> run_height_field_route(const DispatchRequest& req,
                                                                const json::Value& params,
                                                                const EffectExecutionPlan& plan,
                                                                const DispatchServices& services) {
  // Widened before multiplying, since 65536 x 65536 would already wrap to 0 in 32 bits.
  const uint64_t expected_len = static_cast<uint64_t>(req.width) * req.height * 4;
  if (req.pixels.size() != expected_len) {
    return std::unexpected(plan.kind + ": image size mismatch (" +
                           std::to_string(req.pixels.size()) + " vs " +
                           std::to_string(expected_len) + ")");
  }
  auto copy_of_input = [&] {
    return CpuArmResult{CpuFrame{{req.pixels.begin(), req.pixels.end()}, req.width, req.height}};
  };
  // The size check has passed, so the input is empty here and the result is an empty frame of the
  // same dimensions, with no fields resolved.
  if (req.width == 0 || req.height == 0) return copy_of_input();

  // Owns the fields resolved here; `fields` points either at it or at the caller's map, so it has
  // to stay in scope until the material pass returns.
  FieldMap local;
  const FieldMap* fields = nullptr;
  if (req.resolved_fields != nullptr) {
    fields = &req.resolved_fields->fields;
  } else {
    auto resolved = resolve_plan_fields(plan, params, req.pixels, req.width, req.height,
                                        services.resolve_field, req.render_scale);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    local = std::move(*resolved);
    fields = &local;
  }

  auto height = fields->find("heightField");
  if (height == fields->end()) {
    return std::unexpected(field_missing(plan.kind, "heightField", FieldCheckPath::cpu_visible));
  }
  // A height field of zeros, or one with no bytes, gives the input back unchanged without running
  // a material pass. The scan ends at the first nonzero byte.
  bool all_zero = true;
  for (uint8_t b : height->second.bytes) {
    if (b != 0) {
      all_zero = false;
      break;
    }
  }
  if (all_zero) return copy_of_input();

  for (const HeightFieldArm& arm : services.height_field_arms) {
    if (arm.kind == plan.kind && arm.run != nullptr) {
      auto out = arm.run(HeightFieldCall{req, params, plan, height->second, *fields});
      if (!out) return std::unexpected(std::move(out.error()));
      return CpuArmResult{std::move(*out)};
    }
  }
  // The error names the requested effect type, although the lookup above went by the plan's kind.
  return std::unexpected(unknown_type(req.effect_type));
}

}  // namespace

// Checks the type against the known list, then finds its row directly or through its umbrella. The
// returned `kind` is a view into `type`, `params` or the static umbrella table, so the first two
// must outlive the choice.
std::expected<CpuArmChoice, std::string> select_cpu_arm(std::string_view type,
                                                        const json::Value& params,
                                                        std::span<const CpuEffectArm> arms) {
  // The length bounds turn away strings such as "lu" (2 bytes) before the list is scanned.
  if (type.size() < kCpuEffectTypeMinLength || type.size() > kCpuEffectTypeMaxLength ||
      !name_in(kCpuEffectTypes, type)) {
    return std::unexpected(unknown_type(type));
  }
  const CpuUmbrella* umbrella = find_cpu_umbrella(type);
  if (umbrella == nullptr) {
    const CpuEffectArm* arm = find_arm(arms, type, {});
    // A known type whose arm is not in the table is as unknown to this dispatcher.
    if (arm == nullptr || arm->run == nullptr) return std::unexpected(unknown_type(type));
    return CpuArmChoice{arm, type};
  }
  const std::string* sub = string_member(params, umbrella->key);
  // No default row here: "texture" with an `effectType` of "foo" and no such row fails with
  // "Unknown texture sub-type: foo", while an absent or non-string member gives the missing text.
  if (umbrella->fallback == UmbrellaFallback::fail) {
    if (sub == nullptr) return std::unexpected(std::string(umbrella->missing_text));
    const CpuEffectArm* arm = find_arm(arms, type, *sub);
    if (arm == nullptr || arm->run == nullptr) {
      return std::unexpected(std::string(umbrella->unknown_prefix) + *sub);
    }
    return CpuArmChoice{arm, *sub};
  }
  const CpuEffectArm* arm = sub != nullptr ? find_arm(arms, type, *sub) : nullptr;
  if (arm == nullptr || arm->run == nullptr) arm = find_arm(arms, type, umbrella->fallback_kind);
  if (arm == nullptr || arm->run == nullptr) return std::unexpected(unknown_type(type));
  // Keeps the sub-kind as given even when the fallback row was taken. A "filter" whose
  // `effectType` is "blur", with no row of its own, runs the general row with kind "blur", which
  // lets that arm interpret it.
  return CpuArmChoice{arm, sub != nullptr ? std::string_view(*sub) : umbrella->fallback_kind};
}

std::expected<CpuFrame, std::string> dispatch_effect(const DispatchRequest& req,
                                                     const DispatchServices& services) {
  // Declared first, so it is restored last: after the plan is released.
  EffectThreadScope thread_scope(req.effect_id, req.progress);
  const json::Value& params = req.parameters != nullptr ? *req.parameters : null_value();

  // Holds a plan built here so that `plan` stays valid through the arm's run. The builder may
  // succeed with no plan; `plan` then stays null and the type match decides.
  std::optional<EffectExecutionPlan> built_plan;
  const EffectExecutionPlan* plan = nullptr;
  if (req.resolved_fields != nullptr) {
    plan = &req.resolved_fields->plan;
    // Caller-supplied fields are checked before either route reads them.
    auto checked =
        check_plan_fields(*plan, req.resolved_fields->fields, FieldCheckPath::cpu_visible);
    if (!checked) return std::unexpected(std::move(checked.error()));
  } else if (services.build_plan != nullptr) {
    auto built = services.build_plan(req.effect_type, params, quality_tier(req.render_scale));
    if (!built) return std::unexpected(std::move(built.error()));
    built_plan = std::move(*built);
    if (built_plan) plan = &*built_plan;
  }

  std::expected<CpuArmResult, std::string> result;
  if (plan != nullptr && is_height_field_kind(plan->kind)) {
    result = run_height_field_route(req, params, *plan, services);
    // Fields resolved by the route itself take no region composite.
    if (result && req.resolved_fields == nullptr) return std::move(result->frame);
  } else {
    auto choice = select_cpu_arm(req.effect_type, params, services.arms);
    if (!choice) return std::unexpected(std::move(choice.error()));
    result = choice->arm->run(CpuArmCall{req, params, choice->kind, plan, services.resolve_field});
  }
  if (!result) return std::unexpected(std::move(result.error()));

  CpuFrame& out = result->frame;
  const ResolvedEffectFields* rf = req.resolved_fields;
  // The composite gets a single width and height for both input and output, so an arm that changed
  // the frame size skips it. Without a "regionField" entry the arm's output is returned as it is.
  if (!result->skip_region_composite && rf != nullptr && out.width == req.width &&
      out.height == req.height && !rf->fields.empty()) {
    auto region = rf->fields.find("regionField");
    if (region != rf->fields.end()) {
      auto composite = composite_field_on_gpu(req.pixels, out.pixels, region->second.bytes,
                                              req.width, req.height);
      if (!composite) return std::unexpected(std::move(composite.error()));
      out.pixels = std::move(*composite);
    }
  }
  return std::move(out);
}

}  // namespace quorvane::effects
