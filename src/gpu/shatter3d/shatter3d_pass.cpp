/*
 * Supplies the shatter program's text and name to the shared block helpers, which build its
 * pipeline and run it over CPU bytes.
 */
#include "gpu/shatter3d/shatter3d_pass.h"

#include "gpu/glass/glass_cells_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/shatter3d/shatter3d.wgsl.inc"
    ;
// Building and running both use this name, so the run finds the pipeline registered under it.
constexpr std::string_view kStem = "shatter3d";
}  // namespace

void build_shatter3d_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_block_group(builder, registry, kStem, kWgsl);
}

std::expected<Bytes, std::string> run_shatter3d_kernel(const PerPixelParams& block,
                                                       std::span<const uint8_t> pixels) {
  return run_block_program(kStem, "3D shatter", block, pixels);
}

}  // namespace quorvane::gpu
