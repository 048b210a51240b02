/*
 * Runs one compute step repeatedly over a pair of buffers and copies the buffer written last into
 * a new output layer. Parameters go into a uniform block once; each step then gets its own bind
 * group and dispatch inside a chunked submission that can stop early. The pipeline can be built
 * for a given context or fetched from a process-wide cell filled from the shared context.
 */
#include "gpu/recursive_feedback/recursive_feedback_pass.h"

#include <algorithm>
#include <memory>

#include "gpu/layer/step_chunks.h"
#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/recursive_feedback/recursive_feedback.wgsl.inc"
    ;
// The order is a contract with the handles bound for each step: params, source, buffer to read,
// buffer to write.
constexpr BindingKind kStepBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                         BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
constexpr uint32_t kStepsPerSubmission = 8;
constexpr std::string_view kStem = "recursive_feedback";
}  // namespace

std::expected<PassPipeline, std::string> build_recursive_feedback_pipeline(
    const GpuContext& context) {
  return build_pass_pipeline(context, "recursive_feedback.step", kWgsl, "feedback_step",
                             kStepBindings);
}

RecursiveFeedbackOutput encode_recursive_feedback(const PassPipeline& pipeline,
                                                  const GpuContext& context,
                                                  const StepParams& params, uint32_t steps,
                                                  const LayerBuffer& source,
                                                  const std::function<bool()>& cancelled) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  const PingPongBuffers buffers = make_ping_pong_buffers(context, kStem, size);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle block = make_gpu_buffer_with(
      context, std::span(reinterpret_cast<const uint8_t*>(&params), sizeof(params)),
      wgpu::BufferUsage::Uniform, gpu_label(kStem, "step.params"));
  // `done` can be lower than `steps` after a cancel. With 20 steps and at most 8 per chunk there
  // are at least three points where cancelling can take effect.
  const uint32_t done = run_step_chunks(
      context, kStem, steps, kStepsPerSubmission, cancelled, buffers, true,
      [&](wgpu::WGPUCommandEncoder encoder, uint32_t step) {
        BindGroupHandle bg = bind_buffers(
            context, pipeline.layout.get(), gpu_label(kStem, "step.bg"),
            {block.get(), source.get(), buffers.read_by(step, source),
             buffers.written_by(step).get()});
        record_compute_pass(encoder, gpu_label(kStem, "step.pass"), pipeline.pipeline.get(),
                            bg.get(), workgroups_16(params.width), workgroups_16(params.height));
      });
  // The copy goes by `done`, not `steps`, so a cancelled run still yields its last finished step.
  submit_copy_out(context, kStem, buffers.last(done), out, size);
  return {out, done};
}

std::expected<const PassPipeline*, std::string> shared_recursive_feedback_pipeline() {
  using Outcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_recursive_feedback_pipeline(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  // The raw pointer carries no ownership: `got` dies on return, so the pipeline's life rests on
  // the reference in the static cell.
  return got->get();
}

}  // namespace quorvane::gpu
