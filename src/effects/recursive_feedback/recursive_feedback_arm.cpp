// The "recursive_feedback" arms of `dispatch_effect` and `execute_effect_resident`.
#include <algorithm>
#include <string>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/recursive_feedback/recursive_feedback.h"
#include "effects/runtime/module_frame.h"
#include "gpu/layer/resident_batch.h"
#include "gpu/recursive_feedback/recursive_feedback_pass.h"

namespace quorvane::effects {

std::expected<CpuArmResult, std::string> run_recursive_feedback_arm(const CpuArmCall& call) {
  auto params = parse_recursive_feedback_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::recursive_feedback, std::move(params.error())));
  }
  const DispatchRequest& r = call.request;
  auto out = apply_recursive_feedback(r.pixels, r.width, r.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The feedback steps on the resident input, on encoders of their own: at most 200 steps, no
// step or a mix of 1 hands the input back; a render cancelled between steps ends with the step
// it stopped before, as on the CPU-visible path.
ResidentResult run_recursive_feedback_resident_arm(const ResidentArmCall& call) {
  auto params = parse_recursive_feedback_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::recursive_feedback, std::move(params.error())));
  }
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const uint32_t steps = std::min(params->feedbackIterations, kMaxFeedbackIterations);
  const gpu::StepParams sp = recursive_feedback_resident_params(*params, in->width, in->height);
  if (steps == 0 || sp.mix >= 1.0f) {
    return ResidentOutcome::unchanged(
        ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  auto pipeline = gpu::shared_recursive_feedback_pipeline();
  if (!pipeline) return ResidentOutcome::not_resident();
  // The steps read the input: the passes the walk recorded into its open batch run first.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in->context, *call.request.batch);
  auto run = gpu::encode_recursive_feedback(**pipeline, *in->context, sp, steps, *in->buffer,
                                            [] { return runtime::is_render_cancelled(); });
  if (run.steps_run < steps) {
    return std::unexpected(runtime::render_cancelled_error("recursive_feedback cancelled at step " +
                                                           std::to_string(run.steps_run)));
  }
  return one_pass_frame(std::move(run.out), *in);
}

}  // namespace quorvane::effects
