#include "gpu/recursive_feedback/recursive_feedback_pass.h"

#include <algorithm>
#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/recursive_feedback/recursive_feedback.wgsl.inc"
    ;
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
  const wgpu::WGPUFlags work_usage = wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopySrc;
  LayerBuffer work[2] = {
      LayerBuffer(make_gpu_buffer(context, size, work_usage, gpu_label(kStem, "work_a")), size),
      LayerBuffer(make_gpu_buffer(context, size, work_usage, gpu_label(kStem, "work_b")), size)};
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle block = make_gpu_buffer_with(
      context, std::span(reinterpret_cast<const uint8_t*>(&params), sizeof(params)),
      wgpu::BufferUsage::Uniform, gpu_label(kStem, "step.params"));
  uint32_t done = 0;
  while (done < steps) {
    if (cancelled && cancelled()) break;
    const uint32_t chunk = std::min(kStepsPerSubmission, steps - done);
    CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc.steps"));
    for (uint32_t i = 0; i < chunk; ++i, ++done) {
      const wgpu::WGPUBuffer prev = done == 0 ? source.get() : work[(done - 1) % 2].get();
      BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label(kStem, "step.bg"),
                                        {block.get(), source.get(), prev, work[done % 2].get()});
      record_compute_pass(encoder.get(), gpu_label(kStem, "step.pass"), pipeline.pipeline.get(),
                          bg.get(), workgroups_16(params.width), workgroups_16(params.height));
    }
    submit_encoder(context, std::move(encoder));
    // One pixel read back waits for the device to finish the chunk, so that no single
    // submission runs long enough to trip the system's GPU watchdog.
    (void)read_back_layer_buffer(context, work[(done - 1) % 2], 4, 1, 1);
  }
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc.copy_out"));
  const LayerBuffer& last = done == 0 ? work[0] : work[(done - 1) % 2];
  wgpu::api().CommandEncoderCopyBufferToBuffer(encoder.get(), last.get(), 0, out.get(), 0, size);
  submit_encoder(context, std::move(encoder));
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
  return got->get();
}

}  // namespace quorvane::gpu
