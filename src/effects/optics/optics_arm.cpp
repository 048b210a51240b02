// The optics arms of `dispatch_effect` and `execute_effect_resident` (sub-kinds of
// "surface"). Every arm writes its own kind into the record's `submode`, so a `submode` in
// the parameters never chooses the effect. Bloom and diffusion glow need the execution plan:
// on the CPU-visible path checked before the record; on the resident path bloom checks it
// after the record and diffusion glow only when there is something to draw. A resident arm
// hands the input back when its resolver finds nothing to draw.
#include <algorithm>
#include <functional>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/optics/optics.h"
#include "effects/runtime/units.h"
#include "gpu/layer/pass_support.h"
#include "gpu/optics/lens_flare.h"
#include "gpu/optics/optics_glow.h"

namespace quorvane::effects {

namespace {

// The record for a render at `render_scale`: the radius and the streak length in pixels (any
// unit but "%") shrink with a reduced render.
void optics_follow_render_scale(OpticsParameters& p, float render_scale) {
  if (p.radiusUnit != "%") p.radius *= runtime::pixel_length_factor(render_scale);
  if (p.streakLengthUnit != "%") p.streakLength *= runtime::pixel_length_factor(render_scale);
}

template <class Run>
std::expected<CpuArmResult, std::string> optics_arm(const CpuArmCall& call, Run run) {
  auto record =
      read_effect_parameters(parse_optics_parameters, call.parameters, ParameterError::optics);
  if (!record) return std::unexpected(std::move(record.error()));
  record->submode = std::string(call.kind);
  optics_follow_render_scale(*record, call.request.render_scale);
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

namespace {

// A graph of the optics programs over the resident input.
using OpticsResidentGraph = std::function<gpu::LayerBuffer(
    const gpu::GpuContext&, const gpu::OpticsGlowPipelines&, const gpu::LayerBuffer&)>;

// The record under the arm's kind and the resident input, or the arm's outcome already
// (a parameter error, a decline).
struct OpticsResidentStart {
  OpticsParameters record;
  OnePassInput in;
  float intensity = 0;
};
std::expected<OpticsResidentStart, ResidentResult> optics_resident_start(
    const ResidentArmCall& call) {
  auto record =
      read_effect_parameters(parse_optics_parameters, call.parameters, ParameterError::optics);
  if (!record) return std::unexpected(ResidentResult(std::unexpected(std::move(record.error()))));
  record->submode = std::string(call.kind);
  optics_follow_render_scale(*record, call.request.render_scale);
  const auto in = one_pass_input(call);
  if (!in) return std::unexpected(ResidentResult(ResidentOutcome::not_resident()));
  const float intensity = std::clamp(record->intensity, 0.0f, 1.0f);
  return OpticsResidentStart{std::move(*record), *in, intensity};
}

ResidentResult unchanged_input(const ResidentArmCall& call, const OnePassInput& in) {
  return ResidentOutcome::unchanged(ResidentFrame{in.width, in.height, nullptr, call.input_buffer});
}

// The graph after the walk's open batch (its passes are submissions of their own); the
// programs' error ends the effect. Fields of four floats a pixel beyond one storage binding
// decline, so the CPU-visible runner reports the size.
ResidentResult run_optics_graph_resident(const ResidentArmCall& call, const OnePassInput& in,
                                         const OpticsResidentGraph& graph) {
  auto pipelines = gpu::shared_optics_glow_pipelines();
  if (!pipelines) return std::unexpected(pipelines.error());
  if (!gpu::check_working_binding(*in.context, "optics glow", in.width, in.height, 16)) {
    return ResidentOutcome::not_resident();
  }
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in.context, *call.request.batch);
  return one_pass_frame(graph(*in.context, **pipelines, *in.buffer), in);
}

}  // namespace

ResidentResult run_bloom_resident_arm(const ResidentArmCall& call) {
  auto start = optics_resident_start(call);
  if (!start) return std::move(start.error());
  if (call.plan == nullptr) return std::unexpected(std::string("Bloom execution plan missing"));
  const OnePassInput& in = start->in;
  const auto plan = bloom_octave_plan(start->record, in.width, in.height, start->intensity);
  if (!plan) return unchanged_input(call, in);
  return run_optics_graph_resident(call, in, [&](const auto& ctx, const auto& p, const auto& input) {
    return gpu::encode_bloom(ctx, p, input, in.width, in.height, *plan, true);
  });
}

ResidentResult run_halation_resident_arm(const ResidentArmCall& call) {
  auto start = optics_resident_start(call);
  if (!start) return std::move(start.error());
  const OnePassInput& in = start->in;
  const auto glow = resolve_halation_params(start->record, in.width, in.height, start->intensity);
  if (!glow || !(start->intensity > 0.0f)) return unchanged_input(call, in);
  return run_optics_graph_resident(call, in, [&](const auto& ctx, const auto& p, const auto& input) {
    return gpu::encode_halation(ctx, p, input, in.width, in.height, halation_plan(*glow));
  });
}

ResidentResult run_anamorphic_flare_resident_arm(const ResidentArmCall& call) {
  auto start = optics_resident_start(call);
  if (!start) return std::move(start.error());
  const OnePassInput& in = start->in;
  const auto flare =
      resolve_anamorphic_flare_params(start->record, in.width, in.height, start->intensity);
  if (!flare || !(start->intensity > 0.0f)) return unchanged_input(call, in);
  return run_optics_graph_resident(call, in, [&](const auto& ctx, const auto& p, const auto& input) {
    return gpu::encode_anamorphic_flare(ctx, p, input, in.width, in.height,
                                        anamorphic_flare_plan(*flare));
  });
}

ResidentResult run_diffusion_glow_resident_arm(const ResidentArmCall& call) {
  auto start = optics_resident_start(call);
  if (!start) return std::move(start.error());
  const OnePassInput& in = start->in;
  const auto glow =
      resolve_diffusion_glow_params(start->record, in.width, in.height, start->intensity);
  if (!glow || !(start->intensity > 0.0f)) return unchanged_input(call, in);
  if (call.plan == nullptr) {
    return std::unexpected(std::string("Diffusion Glow execution plan missing"));
  }
  return run_optics_graph_resident(call, in, [&](const auto& ctx, const auto& p, const auto& input) {
    return gpu::encode_diffusion_glow(ctx, p, input, in.width, in.height,
                                      diffusion_glow_plan(*glow));
  });
}

ResidentResult run_lens_flare_resident_arm(const ResidentArmCall& call) {
  auto start = optics_resident_start(call);
  if (!start) return std::move(start.error());
  const OnePassInput& in = start->in;
  const auto flare = lens_flare_gpu_params(start->record, in.width, in.height, start->intensity);
  if (!flare || !(start->intensity > 0.0f)) return unchanged_input(call, in);
  auto pipeline = gpu::shared_lens_flare_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in.context, *call.request.batch);
  return one_pass_frame(
      gpu::encode_lens_flare(**pipeline, *in.context, flare->block, *in.buffer, flare->ghosts), in);
}

}  // namespace quorvane::effects
