#include "gpu/shatter3d/shatter3d_pass.h"

#include "gpu/glass/glass_cells_pass.h"
#include "gpu/optics/single_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/shatter3d/shatter3d.wgsl.inc"
    ;
constexpr std::string_view kStem = "shatter3d";
}  // namespace

std::expected<PassPipeline, std::string> build_shatter3d_pipeline(const GpuContext& context) {
  return build_single_pass_program(context, kStem, with_tess_cells(kStem, kWgsl), {},
                                   kFramePassBindings);
}

std::expected<const PassPipeline*, std::string> shared_shatter3d_pipeline() {
  return shared_single_pass_program<&build_shatter3d_pipeline>();
}

LayerBuffer encode_shatter3d(const PassPipeline& pipeline, const GpuContext& context,
                             const PerPixelParams& block, const LayerBuffer& input) {
  return run_standalone_pass(context, pipeline, kStem, block, {input.get()}, block.width,
                             block.height);
}

std::expected<Bytes, std::string> run_shatter3d_kernel(const PerPixelParams& block,
                                                       std::span<const uint8_t> pixels) {
  return run_block_program(&shared_shatter3d_pipeline, kStem, "3D shatter", block, pixels);
}

}  // namespace quorvane::gpu
