// The material programs on the per-pixel block, each of its own in the pipeline table with
// the block, bindings and dispatch of the per-pixel program: plastic wrap and cracked ice
// ("material_surfaces", material_surfaces.wgsl, kernels 41 and 46), whose one entry point
// fills each workgroup's height-field tile before it shades, and the material finishes
// ("material_fx", material_fx.wgsl, kernel 48).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/layer_buffer.h"
#include "gpu/per_pixel/per_pixel_kernel.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

void build_material_surfaces_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_material_fx_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// CPU bytes through each program on the shared context, as `run_glass_cells_kernel`.
std::expected<Bytes, std::string> run_material_surfaces_kernel(const PerPixelParams& block,
                                                               std::span<const uint8_t> pixels);
std::expected<Bytes, std::string> run_material_fx_kernel(const PerPixelParams& block,
                                                         std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
