// The warp program (warp.wgsl): the distortion (kernel 1), mirror tile (3), slit-scan (7),
// datamosh (16), tiny planet (17) and Droste (18) kernels on the 160-byte per-pixel parameter
// block, sampling bilinearly.
// Labels `quorvane.gpu.warp.*`. The program and the texture displacement program are rows
// of the pipeline registry (groups "warp" and "texture_displacement").
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/gather/dir_gather_pass.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

// Records one frame pass into the open `encoder` (it does not submit): output `<stem>.out`
// of out_width x out_height pixels, block `<stem>.params`, bind group `<stem>.bg`, pass
// `<stem>.pass` over (ceil(W / 16), ceil(H / 16)); bindings block, inputs, output.
LayerBuffer record_frame_pass(const GpuContext& context, wgpu::WGPUCommandEncoder encoder,
                              const PassPipeline& record, std::string_view stem,
                              std::span<const uint8_t> block,
                              std::initializer_list<wgpu::WGPUBuffer> inputs, uint32_t out_width,
                              uint32_t out_height);
template <class Block>
LayerBuffer record_frame_pass(const GpuContext& context, wgpu::WGPUCommandEncoder encoder,
                              const PassPipeline& record, std::string_view stem, const Block& block,
                              std::initializer_list<wgpu::WGPUBuffer> inputs, uint32_t out_width,
                              uint32_t out_height) {
  return record_frame_pass(context, encoder, record, stem,
                           std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(Block)),
                           inputs, out_width, out_height);
}

// The table rows of the two programs.
void build_warp_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_texture_displacement_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// The program of the shared registry, or its error text.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_warp_pipeline();

// Records the pass over `input` into `encoder`; `block` is the 160-byte parameter block.
LayerBuffer encode_warp_pass(const PassPipeline& record, const GpuContext& context,
                             wgpu::WGPUCommandEncoder encoder, std::span<const uint8_t> block,
                             uint32_t width, uint32_t height, const LayerBuffer& input);

// Upload, pass, readback on the shared context: the frame's new bytes or the GPU's error.
std::expected<std::vector<uint8_t>, std::string> run_warp_kernel(std::span<const uint8_t> block,
                                                                 std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height);

// The texture displacement program (texture_displacement.wgsl, labels
// `quorvane.gpu.texture_displacement.*`) on the same block (kernel 10): a program of its own,
// so that its long noise code does not slow the building of the warp program.
std::expected<std::shared_ptr<const PassPipeline>, std::string>
shared_texture_displacement_pipeline();
std::expected<std::vector<uint8_t>, std::string> run_texture_displacement_kernel(
    std::span<const uint8_t> block, std::span<const uint8_t> pixels, uint32_t width,
    uint32_t height);

// The texture displacement pass over an uploaded map (group "texture_displacement_asset",
// labels `quorvane.gpu.texture_displacement_asset.*`): bindings 0 the block, 1 the frame, 2
// the map (uploaded as a layer buffer of its own for the pass), 3 the output. The map is
// stretched over the whole frame; the block's params_g.xy carries its size.
void build_texture_displacement_asset_group(PipelineGroupBuilder& builder,
                                            GpuPipelineRegistry& registry);
std::expected<std::shared_ptr<const PassPipeline>, std::string>
shared_texture_displacement_asset_pipeline();
// Records the pass into the open `encoder` (it does not submit).
LayerBuffer encode_texture_displacement_asset_pass(const PassPipeline& record,
                                                   const GpuContext& context,
                                                   wgpu::WGPUCommandEncoder encoder,
                                                   std::span<const uint8_t> block, uint32_t width,
                                                   uint32_t height, const LayerBuffer& input,
                                                   std::span<const uint8_t> map);
// Upload, pass, readback on the shared context. A frame or map of the wrong length fails with
// "gpu_texture_displacement_asset: input " (or "map ") followed by the byte count,
// " bytes does not match ", WxH, " RGBA (", the expected count and " bytes)"; a map side of
// 0 is a wrong map. A frame of width or height 0 comes back unchanged.
std::expected<std::vector<uint8_t>, std::string> run_texture_displacement_asset(
    std::span<const uint8_t> block, std::span<const uint8_t> pixels, uint32_t width,
    uint32_t height, std::span<const uint8_t> map, uint32_t map_width, uint32_t map_height);

// The directional stretch gather: mode 3 of the directional-gather program
// (gpu/gather/dir_gather_pass.h), run whatever mode the block names.
using DirStretchParams = DirGatherParams;
std::expected<std::vector<uint8_t>, std::string> run_directional_stretch_gather(
    const DirStretchParams& params, std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
