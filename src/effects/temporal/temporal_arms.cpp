// The arms of `dispatch_effect` for the temporal kinds: the record, then the effect with the
// previous output or the history frames the stack walk keeps.
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/temporal/motion_trails.h"
#include "effects/temporal/temporal_effects.h"
#include "effects/temporal/temporal_pixel_lengths.h"
#include "effects/temporal/temporal_pixel_sort.h"
#include "gpu/layer/resident_batch.h"

namespace quorvane::effects {

namespace {
// Body shared by the arms made from the table below. `History` picks at compile time which request
// field becomes the last argument. The branch not taken is discarded without being instantiated,
// so `Apply` has to accept only one of the two forms.
template <auto Parse, ParameterError Error, auto Apply, bool History>
std::expected<CpuArmResult, std::string> temporal_arm(const CpuArmCall& call) {
  auto params = Parse(call.parameters);
  // A parse failure is wrapped with the effect's `Error` kind, whereas an error from `Apply` is
  // passed on with its text unchanged.
  if (!params) return std::unexpected(parameter_error(Error, std::move(params.error())));
  const DispatchRequest& r = call.request;
  // The scaling has to come before `Apply`, which turns the record into its final parameters; a
  // length changed after that would have no effect on the picture.
  scale_temporal_pixel_lengths(*params, r.render_scale);
  TemporalResult out;
  if constexpr (History) {
    out = Apply(r.pixels, r.width, r.height, *params, r.history);
  } else {
    out = Apply(r.pixels, r.width, r.height, *params, r.previous_output);
  }
  if (!out) return std::unexpected(std::move(out.error()));
  // The new frame takes the request's width and height, so `Apply` must return a buffer of the
  // input's size.
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// Fixes the `History` flag so that this form and the next take the same three template arguments,
// which lets one macro instantiate either.
template <auto Parse, ParameterError Error, auto Apply>
std::expected<CpuArmResult, std::string> previous_arm(const CpuArmCall& call) {
  return temporal_arm<Parse, Error, Apply, false>(call);
}
template <auto Parse, ParameterError Error, auto Apply>
std::expected<CpuArmResult, std::string> history_arm(const CpuArmCall& call) {
  return temporal_arm<Parse, Error, Apply, true>(call);
}

using PE = ParameterError;
}  // namespace

// Defines one arm per row. `error` is pasted after `PE::`, so a row gives the bare enumerator;
// `parse` and `apply` become template arguments and must each name a single function.
#define QV_ARM(fn, form, parse, error, apply) \
  std::expected<CpuArmResult, std::string> fn(const CpuArmCall& call) { \
    return form<parse, PE::error, apply>(call);                       \
  }
// The form in a row has to agree with the last parameter of its effect: `previous_arm` for a
// pointer to one frame, `history_arm` for a span of frames.
QV_ARM(run_temporal_difference_arm, previous_arm, parse_temporal_difference_parameters,
       temporal_difference, apply_temporal_difference)
QV_ARM(run_temporal_feedback_warp_arm, previous_arm, parse_temporal_feedback_warp_parameters,
       temporal_feedback_warp, apply_temporal_feedback_warp)
QV_ARM(run_temporal_rgb_delay_arm, previous_arm, parse_temporal_rgb_delay_parameters,
       temporal_rgb_delay, apply_temporal_rgb_delay)
QV_ARM(run_temporal_pixel_smear_arm, previous_arm, parse_temporal_pixel_smear_parameters,
       temporal_pixel_smear, apply_temporal_pixel_smear)
QV_ARM(run_temporal_freeze_holdout_arm, previous_arm, parse_temporal_freeze_holdout_parameters,
       temporal_freeze_holdout, apply_temporal_freeze_holdout)
QV_ARM(run_temporal_slit_scan_arm, previous_arm, parse_temporal_slit_scan_parameters,
       temporal_slit_scan, apply_temporal_slit_scan)
QV_ARM(run_temporal_long_exposure_arm, history_arm, parse_temporal_long_exposure_parameters,
       temporal_long_exposure, apply_temporal_long_exposure)
QV_ARM(run_temporal_frame_echo_arm, history_arm, parse_temporal_frame_echo_parameters,
       temporal_frame_echo, apply_temporal_frame_echo)
QV_ARM(run_temporal_time_shear_arm, history_arm, parse_temporal_time_shear_parameters,
       temporal_time_shear, apply_temporal_time_shear)
QV_ARM(run_temporal_phosphor_persistence_arm, history_arm,
       parse_temporal_phosphor_persistence_parameters, temporal_phosphor_persistence,
       apply_temporal_phosphor_persistence)
QV_ARM(run_temporal_pixel_sort_arm, previous_arm, parse_temporal_pixel_sort_parameters,
       temporal_pixel_sort, run_temporal_pixel_sort)
QV_ARM(run_temporal_data_mosh_arm, previous_arm, parse_temporal_data_mosh_parameters,
       temporal_data_mosh, apply_temporal_data_mosh)
#undef QV_ARM

std::expected<CpuArmResult, std::string> run_temporal_motion_trails_arm(const CpuArmCall& call) {
  using Parse = std::expected<TemporalMotionTrailsParameters, std::string> (*)(const json::Value&);
  // The cast states the exact signature, because an `auto` template parameter cannot choose
  // between overloads of a name by itself.
  return previous_arm<static_cast<Parse>(parse_temporal_motion_trails_parameters),
                      PE::temporal_motion_trails, apply_temporal_motion_trails>(call);
}

// The surface sub-kind "motion_trails": the temporal pass with the previous output when the
// record asks for temporal frames; otherwise the plan's quality tier sets the samples.
std::expected<CpuArmResult, std::string> run_motion_trails_arm(const CpuArmCall& call) {
  auto params = parse_motion_trails_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(PE::motion_trails, std::move(params.error())));
  const DispatchRequest& r = call.request;
  // Done before the branch, so the temporal and the single-frame path both see the same scaled
  // lengths.
  scale_temporal_pixel_lengths(*params, r.render_scale);
  TemporalResult out;
  if (params->usesTemporalFrames) {
    out = apply_motion_trails_temporal(r.pixels, r.width, r.height, *params, r.previous_output);
  } else {
    // Only this path needs the plan, for its quality tier: tier 2, for instance, gives 128
    // samples. With temporal frames a null plan is accepted.
    if (call.plan == nullptr) return std::unexpected("Motion Trails execution plan missing");
    out = apply_motion_trails(r.pixels, r.width, r.height, *params,
                              motion_trails_samples_for_tier(call.plan->quality_tier));
  }
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident form of the surface sub-kind (eligible only without temporal frames): the
// plan's tier sets the samples; nothing to draw keeps the input; the pass is recorded into
// the open batch.
ResidentResult run_motion_trails_resident_arm(const ResidentArmCall& call) {
  auto params = parse_motion_trails_parameters(call.parameters);
  if (!params) return std::unexpected(parameter_error(PE::motion_trails, std::move(params.error())));
  // Tested before the plan, so a temporal record is declined as not resident even when the plan is
  // null, instead of failing with the plan error.
  if (params->usesTemporalFrames) return ResidentOutcome::not_resident();
  if (call.plan == nullptr) return std::unexpected("Motion Trails execution plan missing");
  scale_temporal_pixel_lengths(*params, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const auto block =
      motion_trails_block(*params, w, h, motion_trails_samples_for_tier(call.plan->quality_tier));
  // Decided before the buffer and the GPU are looked at, so trails that draw nothing hand back the
  // input even when neither is available.
  if (!block) return ResidentOutcome::unchanged(input);
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  if (buffer == nullptr || w == 0 || h == 0) return ResidentOutcome::not_resident();
  auto context = gpu::shared_gpu_context();
  auto pipeline = gpu::shared_dir_gather_pipeline();
  // A missing context or pipeline is reported as not resident and not as an error, and the GPU's
  // own error text is dropped here.
  if (!context || !pipeline) return ResidentOutcome::not_resident();
  // Created after the last early return, so a call that is declined never touches the batch.
  ArmBatch arm_batch(call);
  gpu::ResidentBatch& batch = arm_batch.batch();
  // The input buffer fills both frame arguments, since the single-frame trails have no separate
  // previous frame to gather from.
  gpu::LayerBuffer out = gpu::record_dir_gather_pass(
      **pipeline, **context, gpu::resident_batch_encoder(**context, batch), *block, *buffer, *buffer);
  gpu::count_resident_pass(**context, batch);
  // The output moves into shared ownership because the pass is only recorded at this point and the
  // buffer has to outlive this function.
  return ResidentOutcome::new_frame(
      resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(out)), w, h));
}

}  // namespace quorvane::effects
