/*
 * Records and submits a single compute pass that reads a frame and an index table and writes a new
 * frame buffer. The group has to be built into the pipeline table before
 * `shared_block_sort_pipeline` can find the program, whose pipeline is then handed to
 * `encode_block_sort_pass`.
 */
#include "gpu/glitch/block_sort_pass.h"

#include <algorithm>

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/glitch/block_sort.wgsl.inc"
    ;
constexpr std::string_view kStem = "block_sort";
// The order here must match the buffer list in `encode_block_sort_pass`: parameters, input frame,
// index table, output.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                     BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
}  // namespace

void build_block_sort_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, kStem, kWgsl, kBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_block_sort_pipeline() {
  return registry_pass_pipeline(kStem);
}

LayerBuffer encode_block_sort_pass(const PassPipeline& pipeline, const GpuContext& context,
                                   const BlockSortParams& params, const LayerBuffer& input,
                                   std::span<const uint32_t> seq_order) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "out")), size);
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "params"));
  BufferHandle seq = make_storage_with(context, seq_order, gpu_label(kStem, "seq"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label(kStem, "bg"),
                                    {block.get(), input.get(), seq.get(), out.get()});
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  // The counts are blocks rather than pixels and are taken from `params` as given; a 0 is raised
  // to 1.
  record_compute_pass(encoder.get(), gpu_label(kStem, "pass"), pipeline.pipeline.get(), bg.get(),
                      std::max(params.blocks_x, 1u), std::max(params.blocks_y, 1u));
  submit_encoder(context, std::move(encoder));
  // The work is submitted but not awaited, so the buffer may still be filling when the caller gets
  // it.
  return out;
}

}  // namespace quorvane::gpu
