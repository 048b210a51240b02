// The glow arms (effect type "glow" and the surface sub-kind "glow"). `dispatch_effect`
// checks the plan right after the record is read, before the kernel test; the resident arm
// hands the input back when the kernel draws nothing, even without a plan, and otherwise
// needs the plan.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/glow/glow.h"
#include "effects/runtime/units.h"
#include "gpu/layer/pass_support.h"
#include "gpu/optics/optics_glow.h"

namespace quorvane::effects {

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h); here only "%" is a percent.
void glow_lengths_at_render_scale(GlowParameters& p, float render_scale) {
  if (p.radiusUnit != "%") p.radius *= runtime::pixel_length_factor(render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_glow_arm(const CpuArmCall& call) {
  auto record =
      read_effect_parameters(parse_glow_parameters, call.parameters, ParameterError::glow);
  if (!record) return std::unexpected(std::move(record.error()));
  glow_lengths_at_render_scale(*record, call.request.render_scale);
  if (call.plan == nullptr) return std::unexpected("Glow execution plan missing");
  const DispatchRequest& r = call.request;
  const auto k = glow_kernel_params(*record, r.width, r.height);
  if (!k) return CpuArmResult{CpuFrame{{r.pixels.begin(), r.pixels.end()}, r.width, r.height}};
  auto out = run_glow(r.pixels, r.width, r.height, *k);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

ResidentResult run_glow_resident_arm(const ResidentArmCall& call) {
  auto record =
      read_effect_parameters(parse_glow_parameters, call.parameters, ParameterError::glow);
  if (!record) return std::unexpected(std::move(record.error()));
  glow_lengths_at_render_scale(*record, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const auto k = glow_kernel_params(*record, in->width, in->height);
  if (!k) {
    return ResidentOutcome::unchanged(ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  if (call.plan == nullptr) return std::unexpected(std::string("Glow execution plan missing"));
  auto pipelines = gpu::shared_optics_glow_pipelines();
  if (!pipelines) return std::unexpected(pipelines.error());
  // The highlight and glow fields hold four floats a pixel; beyond one storage binding the
  // device refuses their bind groups and the frame would come out empty, so the effect
  // declines and the CPU-visible runner reports the size.
  if (!gpu::check_working_binding(*in->context, "optics glow", in->width, in->height, 16)) {
    return ResidentOutcome::not_resident();
  }
  // Passes the walk recorded into its open batch (this frame among them) run first.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in->context, *call.request.batch);
  return one_pass_frame(
      gpu::encode_glow(*in->context, **pipelines, *in->buffer, in->width, in->height,
                       glow_gpu_plan(*k)),
      *in);
}

}  // namespace quorvane::effects
