#include "gpu/compositor/compositor.h"

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/compositor/composite.wgsl.inc"
    ;

constexpr BindingKind kCompositeBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                              BindingKind::ReadStorage,
                                              BindingKind::ReadWriteStorage};

using SharedOutcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;
}  // namespace

std::expected<PassPipeline, std::string> build_composite_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "composite", kWgsl, "main", kCompositeBindings);
}

SharedOutcome shared_composite_pipeline() {
  static OnceCell<SharedOutcome> cell;
  return cell.get_or_build([]() -> SharedOutcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_composite_pipeline(**context);
    if (!built) return std::unexpected(std::move(built.error()));
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
}

LayerBuffer encode_composite_pass(const PassPipeline& pipeline, const GpuContext& context,
                                  wgpu::WGPUCommandEncoder encoder, const CompositeParams& params,
                                  const LayerBuffer& base, const LayerBuffer& overlay) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label("composite", "out")), size);
  BufferHandle block = make_uniform(context, params, gpu_label("composite", "params"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label("composite", "bg"),
                                    {block.get(), base.get(), overlay.get(), out.get()});
  record_compute_pass(encoder, gpu_label("composite", "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(params.width), workgroups_16(params.height));
  return out;
}

LayerBuffer encode_composite(const PassPipeline& pipeline, const GpuContext& context,
                             const CompositeParams& params, const LayerBuffer& base,
                             const LayerBuffer& overlay) {
  CommandEncoderHandle encoder = make_encoder(context, gpu_label("composite", "enc"));
  LayerBuffer out = encode_composite_pass(pipeline, context, encoder.get(), params, base, overlay);
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
