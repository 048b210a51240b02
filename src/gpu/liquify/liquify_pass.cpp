/*
 * Warps a frame by a list of brush anchors in one compute pass. The pipeline belongs to the shared
 * registry: build_liquify_group registers it and shared_liquify_pipeline fetches it by the same
 * name. encode_liquify only records, so it can join a longer chain on the caller's encoder, while
 * run_liquify_gpu supplies an encoder, submits it and reads the result back.
 */
#include "gpu/liquify/liquify_pass.h"

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/liquify/liquify.wgsl.inc"
    ;

// The output sits at binding 2 and the anchors come after it at 3, so the buffer list in
// encode_liquify has to end with the anchors, not the output.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                     BindingKind::ReadWriteStorage, BindingKind::ReadStorage};

}  // namespace

void build_liquify_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "liquify", kWgsl, kBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_liquify_pipeline() {
  return registry_pass_pipeline("liquify");
}

LayerBuffer encode_liquify(const PassPipeline& record, const GpuContext& context,
                           wgpu::WGPUCommandEncoder encoder, const LiquifyParams& params,
                           std::span<const LiquifyGpuAnchor> anchors, const LayerBuffer& input) {
  // WebGPU does not accept an empty storage binding, so an empty list is replaced by one zeroed
  // anchor. The shader's count still comes from params.anchor_count, which the caller has to keep
  // in step with the span.
  const LiquifyGpuAnchor zero{};
  const auto bound = anchors.empty() ? std::span<const LiquifyGpuAnchor>(&zero, 1) : anchors;
  const uint64_t out_size = frame_buffer_size(params.width, params.height);
  BufferHandle out = make_gpu_buffer(context, out_size, kLayerUsage, gpu_label("liquify", "out"));
  BufferHandle block = make_uniform(context, params, gpu_label("liquify", "params"));
  BufferHandle list = make_storage_with(context, bound, gpu_label("liquify", "anchors"));
  BindGroupHandle group = bind_buffers(context, record.layout.get(), gpu_label("liquify", "bg"),
                                       {block.get(), input.get(), out.get(), list.get()});
  record_compute_pass(encoder, gpu_label("liquify", "pass"), record.pipeline.get(), group.get(),
                      workgroups_16(params.width), workgroups_16(params.height));
  return LayerBuffer(std::move(out), out_size);
}

std::expected<std::vector<uint8_t>, std::string> run_liquify_gpu(
    const LiquifyParams& params, std::span<const LiquifyGpuAnchor> anchors,
    std::span<const uint8_t> pixels) {
  // Four bytes a pixel: a 64 x 32 frame has to bring 8192 bytes. This runs first, so a mismatch
  // returns before the GPU is touched.
  if (static_cast<uint64_t>(params.width) * params.height * 4 != pixels.size()) {
    return std::unexpected(std::string("liquify: frame bytes do not match the frame size"));
  }
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_liquify_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  if (auto fits = check_frame_binding(**context, "liquify", params.width, params.height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  LayerBuffer input = upload_layer_buffer(**context, pixels);
  CommandEncoderHandle encoder = make_encoder(**context, gpu_label("liquify", "enc"));
  LayerBuffer out = encode_liquify(**pipeline, **context, encoder.get(), params, anchors, input);
  // The pass is only recorded until here; it has to be submitted before the readback, or `out`
  // would not hold its result.
  submit_encoder(**context, std::move(encoder));
  return read_back_layer_buffer(**context, out, out.size(), params.width, params.height);
}

}  // namespace quorvane::gpu
