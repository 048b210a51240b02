// The optics arms of `dispatch_effect` (sub-kinds of "surface"). Every arm writes its own
// kind into the record's `submode`, so a `submode` in the parameters never chooses the
// effect. Bloom and diffusion glow need the execution plan, checked before the record.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/optics/optics.h"

namespace quorvane::effects {

namespace {

template <class Run>
std::expected<CpuArmResult, std::string> optics_arm(const CpuArmCall& call, Run run) {
  auto record =
      read_effect_parameters(parse_optics_parameters, call.parameters, ParameterError::optics);
  if (!record) return std::unexpected(std::move(record.error()));
  record->submode = std::string(call.kind);
  const DispatchRequest& r = call.request;
  auto out = run(r, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace

std::expected<CpuArmResult, std::string> run_bloom_arm(const CpuArmCall& call) {
  if (call.plan == nullptr) return std::unexpected("Bloom execution plan missing");
  return optics_arm(call, [](const DispatchRequest& r, const OpticsParameters& p) {
    return apply_bloom(r.pixels, r.width, r.height, p);
  });
}

std::expected<CpuArmResult, std::string> run_diffusion_glow_arm(const CpuArmCall& call) {
  if (call.plan == nullptr) return std::unexpected("Diffusion Glow execution plan missing");
  return optics_arm(call, [](const DispatchRequest& r, const OpticsParameters& p) {
    return apply_optics(r.pixels, r.width, r.height, p);
  });
}

// Halation, lens flare and anamorphic flare: the router under the arm's kind.
std::expected<CpuArmResult, std::string> run_optics_arm(const CpuArmCall& call) {
  return optics_arm(call, [](const DispatchRequest& r, const OpticsParameters& p) {
    return apply_optics(r.pixels, r.width, r.height, p);
  });
}

}  // namespace quorvane::effects
