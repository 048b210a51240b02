// The place pass (place.wgsl): a layer put into a new frame of the canvas size at a signed
// offset, transparent where the layer does not reach; the GPU twin of the stack renderer's
// CPU placement of a self-contained group's result.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct PlaceParams {
  uint32_t canvas_width = 0, canvas_height = 0, layer_width = 0, layer_height = 0;
  int32_t offset_x = 0, offset_y = 0;
  uint32_t _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(PlaceParams) == 32);

// The table row of the program (group "place") and its pipeline from the shared registry.
void build_place_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_place_pipeline();

// Records the pass into `encoder`: output `quorvane.gpu.place.out` of the canvas size.
LayerBuffer encode_place_pass(const PassPipeline& pipeline, const GpuContext& context,
                              wgpu::WGPUCommandEncoder encoder, const PlaceParams& params,
                              const LayerBuffer& layer);

}  // namespace quorvane::gpu
