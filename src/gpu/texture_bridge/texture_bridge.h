// The texture bridge: a packed RGBA8 frame (one u32 a pixel, red in the low byte) copied on
// the GPU into an rgba8unorm texture, for programs that sample frames (the mesh raster's
// background and field operators).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/render/render_target.h"

namespace quorvane::gpu {

struct GpuPipelineRegistry;
class PipelineGroupBuilder;

// The registry's record of group "texture_bridge": the `buffer_to_texture` layout (0 block,
// 1 packed input, 2 write-only rgba8unorm storage texture) and its pipeline.
struct TextureBridgePipelines {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle pipeline;
};

void build_texture_bridge_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// The bridged frame: a width x height rgba8unorm texture (`quorvane.gpu.texture_bridge.texture`,
// copy source and destination, sampled and storage) with its view.
struct TextureBridgeOutput {
  TextureAndView texture;
  wgpu::WGPUEnum format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Records the copy of `input` (width x height packed pixels) into a new texture into
// `encoder`; the texture holds the frame once the encoder's work has run. Fails on a zero or
// oversized frame or an input shorter than the frame.
std::expected<TextureBridgeOutput, std::string> encode_texture_bridge_pass(
    const TextureBridgePipelines& bridge, const GpuContext& context, wgpu::WGPUCommandEncoder encoder,
    const LayerBuffer& input, uint32_t width, uint32_t height);

}  // namespace quorvane::gpu
