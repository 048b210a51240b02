// The "reaction_diffusion" arm of `dispatch_effect`.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/effect_thread_state.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_support.h"
#include "effects/reaction_diffusion/reaction_diffusion.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/render_progress.h"
#include "gpu/layer/pass_support.h"
#include "gpu/reaction/reaction_runner.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_reaction_diffusion_arm(const CpuArmCall& call) {
  auto params = parse_reaction_diffusion_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::reaction_diffusion, std::move(params.error())));
  }
  const DispatchRequest& r = call.request;
  auto out = apply_reaction_diffusion(r.pixels, r.width, r.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

}  // namespace quorvane::effects

namespace quorvane::effects {

// The resident arm: without `useGpu` the effect falls back to the CPU-visible path; a
// cancelled render hands the input back; otherwise the simulation runs on the resident
// input on encoders of its own, its checkpoints keyed by the input key.
ResidentResult run_reaction_diffusion_resident_arm(const ResidentArmCall& call) {
  auto params = parse_reaction_diffusion_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::reaction_diffusion_resident, std::move(params.error())));
  }
  if (!params->useGpu) return ResidentOutcome::not_resident();
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  if (runtime::is_render_cancelled()) {
    return ResidentOutcome::unchanged(ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  const auto [sw, sh] = reaction_diffusion_sim_size(in->width, in->height, params->simulationResolution);
  // A state beyond the GPU's largest storage binding cannot be simulated there: the
  // CPU-visible path runs the CPU simulation instead.
  if (!gpu::check_working_binding(*in->context, "reaction diffusion", sw, sh, 8)) {
    return ResidentOutcome::not_resident();
  }
  const gpu::ReactionDiffusionGpuParams g = reaction_diffusion_resident_params(*params, sw, sh);
  uint64_t key = 0;
  if (gpu::rd_state_depends_on_source(g)) {
    const ResidentFrame& frame = call.request.input;
    if (call.request.input_key) {
      key = *call.request.input_key;
    } else if (!frame.gpu_resident() && frame.bytes != nullptr) {
      key = gpu::rd_source_fingerprint(*frame.bytes);
    } else {
      key = unkeyed_rd_input_key();
    }
  }
  auto out = gpu::gpu_reaction_diffusion_to_buffer(
      in->width, in->height, g, *in->buffer, key, runtime::is_render_cancelled, [](float fraction) {
        if (const RenderProgressReporter* r = current_progress_reporter()) emit_render_progress(*r, fraction);
      });
  if (!out) return std::unexpected(std::move(out.error()));
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
