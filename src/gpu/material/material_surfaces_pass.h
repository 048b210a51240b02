// The material programs on the per-pixel block, each of its own with the block, bindings and
// dispatch of the per-pixel program: plastic wrap and cracked ice (material_surfaces.wgsl,
// kernels 41 and 46), whose one entry point fills each workgroup's height-field tile before
// it shades, and the material finishes (material_fx.wgsl, kernel 48).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {

std::expected<PassPipeline, std::string> build_material_surfaces_pipeline(
    const GpuContext& context);
std::expected<const PassPipeline*, std::string> shared_material_surfaces_pipeline();

// CPU bytes through the pass on the shared context, as `run_glass_cells_kernel`.
std::expected<Bytes, std::string> run_material_surfaces_kernel(const PerPixelParams& block,
                                                               std::span<const uint8_t> pixels);

std::expected<PassPipeline, std::string> build_material_fx_pipeline(const GpuContext& context);
std::expected<const PassPipeline*, std::string> shared_material_fx_pipeline();
std::expected<Bytes, std::string> run_material_fx_kernel(const PerPixelParams& block,
                                                         std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
