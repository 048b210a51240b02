/*
 * Records the previous-frame and the history effects through one shared template, since both read
 * a parameter block, the current frame and one further buffer, and write a new frame. The caller
 * owns the encoder and must submit it before the output holds anything. The group names used at
 * registration are the keys by which the shared pipelines are found later.
 */
#include "gpu/temporal/temporal_pass.h"

#include <memory>

#include "gpu/compositor/compositor.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kEffectsWgsl =
#include "gpu/temporal/temporal_effects.wgsl.inc"
    ;
constexpr std::string_view kHistoryWgsl =
#include "gpu/temporal/temporal_history_effects.wgsl.inc"
    ;
// Slot order: parameter block, current frame, second input, output. The bind group in the template
// below lists its buffers the same way.
constexpr BindingKind kTemporalBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                             BindingKind::ReadStorage,
                                             BindingKind::ReadWriteStorage};

// Works with a block type that has width and height members and is laid out as its shader's
// uniform. These two fields size both the output buffer and the dispatch, so they must match the
// current frame.
template <class Block>
LayerBuffer record_pass(const PassPipeline& pipeline, const GpuContext& context,
                        wgpu::WGPUCommandEncoder encoder, std::string_view stem, const Block& block,
                        wgpu::WGPUBuffer current, wgpu::WGPUBuffer second) {
  const uint64_t size = frame_buffer_size(block.width, block.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(stem, "out")), size);
  BufferHandle params = make_uniform(context, block, gpu_label(stem, "params"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label(stem, "bg"),
                                    {params.get(), current, second, out.get()});
  // The uniform and the bind group are released on return, before the caller submits; WebGPU lets
  // the recorded commands keep them alive.
  record_compute_pass(encoder, gpu_label(stem, "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(block.width), workgroups_16(block.height));
  return out;
}
}  // namespace

void build_temporal_effects_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "temporal_effects", kEffectsWgsl, kTemporalBindings);
}

void build_temporal_history_effects_group(PipelineGroupBuilder& builder,
                                          GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "temporal_history_effects", kHistoryWgsl, kTemporalBindings);
}

LayerBuffer encode_temporal_effects(const PassPipeline& pipeline, const GpuContext& context,
                                    wgpu::WGPUCommandEncoder encoder, const TemporalParams& block,
                                    const LayerBuffer& current, const LayerBuffer& previous) {
  return record_pass(pipeline, context, encoder, "temporal_effects", block, current.get(),
                     previous.get());
}

// History comes as a bare buffer because it can hold several frames. Its size is not checked here:
// it must cover the frames that the block's count, ring head and capacity refer to.
LayerBuffer encode_temporal_history_effects(const PassPipeline& pipeline,
                                            const GpuContext& context,
                                            wgpu::WGPUCommandEncoder encoder,
                                            const TemporalHistoryParams& block,
                                            const LayerBuffer& current,
                                            wgpu::WGPUBuffer history) {
  return record_pass(pipeline, context, encoder, "temporal_history_effects", block, current.get(),
                     history);
}

std::expected<TemporalPipelines, std::string> shared_temporal_pipelines() {
  auto effects = registry_pass_pipeline("temporal_effects");
  if (!effects) return std::unexpected(std::move(effects.error()));
  auto history = registry_pass_pipeline("temporal_history_effects");
  if (!history) return std::unexpected(std::move(history.error()));
  // Reached only when both lookups succeeded, so neither pointer comes from a failed one. The
  // shared pointers keep the pipelines alive for as long as the caller holds the result.
  return TemporalPipelines{std::move(*effects), std::move(*history)};
}

}  // namespace quorvane::gpu
