#include "gpu/temporal/temporal_pass.h"

#include <memory>

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kEffectsWgsl =
#include "gpu/temporal/temporal_effects.wgsl.inc"
    ;
constexpr std::string_view kHistoryWgsl =
#include "gpu/temporal/temporal_history_effects.wgsl.inc"
    ;
constexpr BindingKind kTemporalBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                             BindingKind::ReadStorage,
                                             BindingKind::ReadWriteStorage};

template <class Block>
LayerBuffer record_pass(const PassPipeline& pipeline, const GpuContext& context,
                        wgpu::WGPUCommandEncoder encoder, std::string_view stem, const Block& block,
                        wgpu::WGPUBuffer current, wgpu::WGPUBuffer second) {
  const uint64_t size = frame_buffer_size(block.width, block.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(stem, "out")), size);
  BufferHandle params = make_uniform(context, block, gpu_label(stem, "params"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label(stem, "bg"),
                                    {params.get(), current, second, out.get()});
  record_compute_pass(encoder, gpu_label(stem, "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(block.width), workgroups_16(block.height));
  return out;
}
}  // namespace

std::expected<TemporalPipelines, std::string> build_temporal_pipelines(const GpuContext& context) {
  auto effects =
      build_pass_pipeline(context, "temporal_effects", kEffectsWgsl, "main", kTemporalBindings);
  if (!effects) return std::unexpected(effects.error());
  auto history = build_pass_pipeline(context, "temporal_history_effects", kHistoryWgsl, "main",
                                     kTemporalBindings);
  if (!history) return std::unexpected(history.error());
  return TemporalPipelines{std::move(*effects), std::move(*history)};
}

LayerBuffer encode_temporal_effects(const PassPipeline& pipeline, const GpuContext& context,
                                    wgpu::WGPUCommandEncoder encoder, const TemporalParams& block,
                                    const LayerBuffer& current, const LayerBuffer& previous) {
  return record_pass(pipeline, context, encoder, "temporal_effects", block, current.get(),
                     previous.get());
}

LayerBuffer encode_temporal_history_effects(const PassPipeline& pipeline,
                                            const GpuContext& context,
                                            wgpu::WGPUCommandEncoder encoder,
                                            const TemporalHistoryParams& block,
                                            const LayerBuffer& current,
                                            wgpu::WGPUBuffer history) {
  return record_pass(pipeline, context, encoder, "temporal_history_effects", block, current.get(),
                     history);
}

std::expected<const TemporalPipelines*, std::string> shared_temporal_pipelines() {
  using Outcome = std::expected<std::shared_ptr<const TemporalPipelines>, std::string>;
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_temporal_pipelines(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const TemporalPipelines>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();
}

}  // namespace quorvane::gpu
