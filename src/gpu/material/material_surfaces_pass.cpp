/*
 * Registers two per-pixel programs with the pipeline table and runs either of them over CPU bytes.
 * Each has its own WGSL text and stem, while the work itself is left to the shared block helpers
 * `build_block_group` and `run_block_program`.
 */
#include "gpu/material/material_surfaces_pass.h"

#include "gpu/glass/glass_cells_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/material/material_surfaces.wgsl.inc"
    ;
// Passed both when the group is built and when the kernel is run, so the two calls name the same
// program; `kFxStem` does the same for the other one.
constexpr std::string_view kStem = "material_surfaces";
constexpr std::string_view kFxWgsl =
#include "gpu/material/material_fx.wgsl.inc"
    ;
constexpr std::string_view kFxStem = "material_fx";
}  // namespace

void build_material_surfaces_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_block_group(builder, registry, kStem, kWgsl);
}

void build_material_fx_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_block_group(builder, registry, kFxStem, kFxWgsl);
}

std::expected<Bytes, std::string> run_material_surfaces_kernel(const PerPixelParams& block,
                                                               std::span<const uint8_t> pixels) {
  return run_block_program(kStem, "material surfaces", block, pixels);
}

std::expected<Bytes, std::string> run_material_fx_kernel(const PerPixelParams& block,
                                                         std::span<const uint8_t> pixels) {
  return run_block_program(kFxStem, "material FX", block, pixels);
}

}  // namespace quorvane::gpu
