/*
 * Runs one WGSL program, composed behind the shared per-pixel block, as a single pass from an
 * input layer to a new one. The pipeline comes either from the shared registry or from a direct
 * build on a given context, and both use the same source and bindings, so either fits the encode
 * call.
 */
#include "gpu/glitch/glitch_pixel_pass.h"

#include "gpu/compositor/compositor.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/glitch/glitch_pixel.wgsl.inc"
    ;
constexpr std::string_view kStem = "glitch_pixel";
}  // namespace

// Both ends of the range count: 20 and 28 answer true, 19 and 29 false.
bool runs_on_glitch_pixel_program(uint32_t kernel_id) {
  // The ids of the program's switch: 4 RGB shift, 20 bit crush to 28 broken scan.
  return kernel_id == 4 || (kernel_id >= 20 && kernel_id <= 28);
}

void build_glitch_pixel_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, kStem, with_per_pixel_block(kStem, kWgsl),
                   kFramePassBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_glitch_pixel_pipeline() {
  return registry_pass_pipeline(kStem);
}

std::expected<PassPipeline, std::string> build_glitch_pixel_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "glitch_pixel", with_per_pixel_block("glitch_pixel", kWgsl),
                             "main", kFramePassBindings);
}

// The fixed span extent makes the block size part of the type. Width and height are passed beside
// the block, which holds its own copy, so the caller must keep them equal.
LayerBuffer encode_glitch_pixel_pass(const PassPipeline& record, const GpuContext& context,
                                     std::span<const uint8_t, kGlitchPixelBlockSize> block,
                                     uint32_t width, uint32_t height, const LayerBuffer& input) {
  return run_standalone_pass(context, record, "glitch_pixel", std::span<const uint8_t>(block),
                             {input.get()}, width, height);
}

}  // namespace quorvane::gpu
