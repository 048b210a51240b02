/*
 * Copies a layer into a fresh canvas-sized buffer at an offset with one compute pass. The pipeline
 * is registered and looked up under the same name, "place", and the encode call records into the
 * caller's encoder without submitting.
 */
#include "gpu/resident/place_pass.h"

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/resident/place.wgsl.inc"
    ;
}  // namespace

void build_place_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "place", kWgsl, kFramePassBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_place_pipeline() {
  return registry_pass_pipeline("place");
}

LayerBuffer encode_place_pass(const PassPipeline& pipeline, const GpuContext& context,
                              wgpu::WGPUCommandEncoder encoder, const PlaceParams& params,
                              const LayerBuffer& layer) {
  // The output is sized by the canvas, not by the layer, which may be smaller or larger.
  const uint64_t size = frame_buffer_size(params.canvas_width, params.canvas_height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label("place", "out")), size);
  BufferHandle block = make_uniform(context, params, gpu_label("place", "params"));
  // The order params, layer, output has to agree with kFramePassBindings.
  BindGroupHandle bg = bind_buffers(context, pipeline.layout.get(), gpu_label("place", "bg"),
                                    {block.get(), layer.get(), out.get()});
  // Workgroups cover the canvas, since pixels the layer does not reach must be written too.
  record_compute_pass(encoder, gpu_label("place", "pass"), pipeline.pipeline.get(), bg.get(),
                      workgroups_16(params.canvas_width), workgroups_16(params.canvas_height));
  return out;
}

}  // namespace quorvane::gpu
