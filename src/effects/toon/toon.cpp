/*
 * Runs the enhanced toon passes on the GPU, from CPU pixels or from a resident input. Both paths
 * fill their parameter block with `enhanced_toon_gpu_params`, check the working size and create an
 * edge field and a media buffer before encoding. They need an execution plan, whose anti-aliasing
 * samples set the neighbour consensus. There is no CPU kernel to fall back on, so `run_toon`
 * returns GPU errors to its caller.
 */
#include "effects/toon/toon.h"

#include <algorithm>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "gpu/layer/pass_support.h"
#include "gpu/press/press_program.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

// Below 0 or not a number: 0; above `hi`: `hi`.
float limited(float v, float hi) {
  // Written as a negated comparison so that a value that is not a number also lands here; `v < 0`
  // would let it through.
  if (!(v >= 0.0f)) return 0.0f;
  return std::min(v, hi);
}

}  // namespace

gpu::EnhancedToonParams enhanced_toon_gpu_params(const ToonParameters& p, uint32_t width,
                                                 uint32_t height, uint32_t plan_level) {
  gpu::EnhancedToonParams b;
  b.width = width;
  b.height = height;
  // The record's count is stored as given, so 0 becomes 2 and 100 becomes 16 here.
  b.levels = std::clamp<uint32_t>(p.toonLevels, 2, 16);
  b.aa_samples = std::max<uint32_t>(plan_level, 1);
  b.edge_threshold = limited(p.toonEdgeThreshold, 1.0f);
  b.edge_strength = limited(p.toonEdgeStrength, 1.5f);
  b.mix_value = 1.0f;
  // Tests the level as passed in, not the raised sample count; 0 and 1 share the lowest weight
  // either way.
  b.coherence = plan_level <= 1 ? 0.35f : plan_level <= 3 ? 0.7f : 1.0f;
  return b;
}

std::expected<std::vector<uint8_t>, std::string> run_toon(std::span<const uint8_t> pixels,
                                                          uint32_t width, uint32_t height,
                                                          const ToonParameters& p,
                                                          uint32_t plan_level) {
  if (auto ok = rt::check_frame_size("Toon", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // An empty frame ends here, before any GPU work is requested.
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  const gpu::EnhancedToonParams block = enhanced_toon_gpu_params(p, width, height, plan_level);
  return gpu::run_press_pass(
      "Toon", pixels, width, height, rt::current_render_is_export(),
      [&](const gpu::GpuContext& ctx,
          const gpu::LayerBuffer& in) -> std::expected<gpu::LayerBuffer, std::string> {
        auto pipelines = gpu::shared_enhanced_toon_pipelines();
        if (!pipelines) return std::unexpected(pipelines.error());
        // Checked before the two working buffers are made, so a frame that does not fit ends with
        // this error and no allocation.
        if (auto fits = gpu::check_working_binding(ctx, "Toon", width, height, 16); !fits) {
          return std::unexpected(std::move(fits.error()));
        }
        // The encoder receives only what `get()` returns, so both handles must stay in scope until
        // it has returned.
        const gpu::BufferHandle edges = gpu::make_toon_edge_field(ctx, width, height);
        const gpu::BufferHandle media = gpu::make_toon_media(ctx, width, height);
        return gpu::encode_enhanced_toon_pass(**pipelines, ctx, block, edges.get(), media.get(),
                                              in);
      });
}

std::expected<CpuArmResult, std::string> run_toon_arm(const CpuArmCall& call) {
  // The shared helper takes the parser, the error kind and the text for an absent plan; the lambda
  // only picks the sample count out of the plan.
  return planned_cpu_arm(call, parse_toon_parameters, ParameterError::toon, "Toon execution plan missing",
                         [](auto pixels, uint32_t w, uint32_t h, const auto& record,
                            const EffectExecutionPlan& plan) {
                           return run_toon(pixels, w, h, record, plan.aa_samples);
                         });
}


// The resident arm: the pass on the resident input with an encoder of its own (declining as
// one_pass_input says).
ResidentResult run_toon_resident_arm(const ResidentArmCall& call) {
  // The record and the plan are checked before the input, so a bad record is reported as an error
  // even when the input could not be used here.
  auto record = read_effect_parameters(parse_toon_parameters, call.parameters, ParameterError::toon);
  if (!record) return std::unexpected(std::move(record.error()));
  if (call.plan == nullptr) return std::unexpected(std::string("Toon execution plan missing"));
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const uint32_t w = in->width, h = in->height;
  const gpu::LayerBuffer* buffer = in->buffer;
  const gpu::GpuContext& ctx = *in->context;
  auto pipelines = gpu::shared_enhanced_toon_pipelines();
  // Unlike in `run_toon`, missing pipelines only decline the resident path, whereas a frame too
  // large for the working binding is a real error.
  if (!pipelines) return ResidentOutcome::not_resident();
  if (auto fits = gpu::check_working_binding(ctx, "Toon", w, h, 16); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const gpu::BufferHandle edges = gpu::make_toon_edge_field(ctx, w, h);
  const gpu::BufferHandle media = gpu::make_toon_media(ctx, w, h);
  // The block is built from the resident input's own size, which the buffers above share.
  gpu::LayerBuffer out = gpu::encode_enhanced_toon_pass(
      **pipelines, ctx, enhanced_toon_gpu_params(*record, w, h, call.plan->aa_samples), edges.get(),
      media.get(), *buffer);
  return one_pass_frame(std::move(out), *in);
}

}  // namespace quorvane::effects
