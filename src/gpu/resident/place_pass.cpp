#include "gpu/resident/place_pass.h"

#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/resident/place.wgsl.inc"
    ;
}  // namespace

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_place_pipeline() {
  using Outcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;
  static OnceCell<Outcome> cell;
  return cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build_pass_pipeline(**context, "place", kWgsl, "main", kFramePassBindings);
    if (!built) return std::unexpected(std::move(built.error()));
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
}

LayerBuffer encode_place_pass(const PassPipeline& pipeline, const GpuContext& context,
                              wgpu::WGPUCommandEncoder encoder, const PlaceParams& params,
                              const LayerBuffer& layer) {
  const uint64_t size = frame_buffer_size(params.canvas_width, params.canvas_height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label("place", "out")), size);
  BufferHandle block = make_uniform(context, params, gpu_label("place", "params"));
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label("place", "bg"),
                                    {block.get(), layer.get(), out.get()});
  record_compute_pass(encoder, gpu_label("place", "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(params.canvas_width), workgroups_16(params.canvas_height));
  return out;
}

}  // namespace quorvane::gpu
