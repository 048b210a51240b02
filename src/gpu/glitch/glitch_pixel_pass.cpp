#include "gpu/glitch/glitch_pixel_pass.h"

#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/glitch/glitch_pixel.wgsl.inc"
    ;
}  // namespace

std::expected<PassPipeline, std::string> build_glitch_pixel_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "glitch_pixel", with_per_pixel_block("glitch_pixel", kWgsl),
                             "main", kFramePassBindings);
}

LayerBuffer encode_glitch_pixel_pass(const PassPipeline& record, const GpuContext& context,
                                     std::span<const uint8_t, kGlitchPixelBlockSize> block,
                                     uint32_t width, uint32_t height, const LayerBuffer& input) {
  return run_standalone_pass(context, record, "glitch_pixel", std::span<const uint8_t>(block),
                             {input.get()}, width, height);
}

}  // namespace quorvane::gpu
