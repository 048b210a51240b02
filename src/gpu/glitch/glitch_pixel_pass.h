// The per-pixel glitch kernels (glitch_pixel.wgsl) as one standalone pass over a frame:
// the 160-byte block of the per-pixel program (kernel id, width, height, a zero word, nine
// four-float payload vectors), output `quorvane.gpu.glitch_pixel.out`, block `.params`,
// bind group `.bg`, encoder `.enc`, pass `.pass`.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

inline constexpr size_t kGlitchPixelBlockSize = 160;

std::expected<PassPipeline, std::string> build_glitch_pixel_pipeline(const GpuContext& context);

LayerBuffer encode_glitch_pixel_pass(const PassPipeline& record, const GpuContext& context,
                                     std::span<const uint8_t, kGlitchPixelBlockSize> block,
                                     uint32_t width, uint32_t height, const LayerBuffer& input);

}  // namespace quorvane::gpu
