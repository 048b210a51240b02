// The 3D shatter kernel (shatter3d.wgsl, kernel 43) on the per-pixel block: a program of its
// own in the pipeline table ("shatter3d") beside the shared per-pixel program and the glass
// cells program, with the same block, bindings and dispatch.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/layer_buffer.h"
#include "gpu/per_pixel/per_pixel_kernel.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

void build_shatter3d_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// CPU bytes through the pass on the shared context, as `run_glass_cells_kernel`.
std::expected<Bytes, std::string> run_shatter3d_kernel(const PerPixelParams& block,
                                                       std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
