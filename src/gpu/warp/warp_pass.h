// The warp program (warp.wgsl): the distortion (kernel 1), mirror tile (3), tiny planet (17)
// and Droste (18) kernels on the 160-byte per-pixel parameter block, sampling bilinearly.
// Labels `quorvane.gpu.warp.*`; one standalone pass, submitted, then read back.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/gather/dir_gather_pass.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

std::expected<PassPipeline, std::string> build_warp_pipeline(const GpuContext& context);
// Built once per process on the shared context.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_warp_pipeline();

// Records and submits the pass over `input`; `block` is the 160-byte parameter block.
LayerBuffer encode_warp_pass(const PassPipeline& record, const GpuContext& context,
                             std::span<const uint8_t> block, uint32_t width, uint32_t height,
                             const LayerBuffer& input);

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

// The directional stretch gather: mode 3 of the directional-gather program
// (gpu/gather/dir_gather_pass.h), run whatever mode the block names.
using DirStretchParams = DirGatherParams;
std::expected<std::vector<uint8_t>, std::string> run_directional_stretch_gather(
    const DirStretchParams& params, std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
