/*
 * Registers the pixel stretch shader as a registry group, looks its pipeline up again and records
 * it as one pass over a layer. The group key ties building to lookup, so both must use the same
 * string.
 */
#include "gpu/pixel_stretch/pixel_stretch_pass.h"

#include "gpu/compositor/compositor.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/pixel_stretch/pixel_stretch.wgsl.inc"
    ;
}  // namespace

void build_pixel_stretch_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "pixel_stretch", kWgsl, kFramePassBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_pixel_stretch_pipeline() {
  return registry_pass_pipeline("pixel_stretch");
}

LayerBuffer encode_pixel_stretch(const PassPipeline& record, const GpuContext& context,
                                 wgpu::WGPUCommandEncoder encoder, const PixelStretchParams& params,
                                 const LayerBuffer& input) {
  // The frame size comes from params, not from input, so the caller keeps the two in agreement.
  return record_frame_pass(context, encoder, record, "pixel_stretch", params, {input.get()},
                           params.width, params.height);
}

}  // namespace quorvane::gpu
