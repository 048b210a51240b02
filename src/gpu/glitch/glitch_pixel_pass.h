// The per-pixel glitch kernels (glitch_pixel.wgsl) as one standalone pass over a frame:
// the 160-byte block of the per-pixel program (kernel id, width, height, a zero word, nine
// four-float payload vectors), output `quorvane.gpu.glitch_pixel.out`, block `.params`,
// bind group `.bg`, encoder `.enc`, pass `.pass`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

inline constexpr size_t kGlitchPixelBlockSize = 160;

std::expected<PassPipeline, std::string> build_glitch_pixel_pipeline(const GpuContext& context);

// Whether `kernel_id` names a kernel of this program (RGB shift and the per-pixel glitch
// kinds bit crush to broken scan); the shared per-pixel program passes those ids through.
bool runs_on_glitch_pixel_program(uint32_t kernel_id);
// The table row of the program (group "glitch_pixel": `.shader`, `.bgl`, `.pl`, `.pipeline`).
void build_glitch_pixel_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The pipeline of the shared registry, or the registry's or the device's error text.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_glitch_pixel_pipeline();

LayerBuffer encode_glitch_pixel_pass(const PassPipeline& record, const GpuContext& context,
                                     std::span<const uint8_t, kGlitchPixelBlockSize> block,
                                     uint32_t width, uint32_t height, const LayerBuffer& input);

}  // namespace quorvane::gpu
