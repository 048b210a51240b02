#include "gpu/material/material_surfaces_pass.h"

#include "gpu/glass/glass_cells_pass.h"
#include "gpu/optics/single_pass.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/material/material_surfaces.wgsl.inc"
    ;
constexpr std::string_view kStem = "material_surfaces";
constexpr std::string_view kFxWgsl =
#include "gpu/material/material_fx.wgsl.inc"
    ;
constexpr std::string_view kFxStem = "material_fx";
}  // namespace

std::expected<PassPipeline, std::string> build_material_surfaces_pipeline(
    const GpuContext& context) {
  return build_single_pass_program(context, kStem, with_tess_cells(kStem, kWgsl), {},
                                   kFramePassBindings);
}

std::expected<const PassPipeline*, std::string> shared_material_surfaces_pipeline() {
  return shared_single_pass_program<&build_material_surfaces_pipeline>();
}

std::expected<Bytes, std::string> run_material_surfaces_kernel(const PerPixelParams& block,
                                                               std::span<const uint8_t> pixels) {
  return run_block_program(&shared_material_surfaces_pipeline, kStem, "material surfaces", block,
                           pixels);
}

std::expected<PassPipeline, std::string> build_material_fx_pipeline(const GpuContext& context) {
  return build_single_pass_program(context, kFxStem, with_tess_cells(kFxStem, kFxWgsl), {},
                                   kFramePassBindings);
}

std::expected<const PassPipeline*, std::string> shared_material_fx_pipeline() {
  return shared_single_pass_program<&build_material_fx_pipeline>();
}

std::expected<Bytes, std::string> run_material_fx_kernel(const PerPixelParams& block,
                                                         std::span<const uint8_t> pixels) {
  return run_block_program(&shared_material_fx_pipeline, kFxStem, "material FX", block, pixels);
}

}  // namespace quorvane::gpu
