// The 3D shatter kernel (shatter3d.wgsl, kernel 43) on the per-pixel block: a program of its
// own beside the shared per-pixel program and the glass cells program, with the same block,
// bindings and dispatch.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {

std::expected<PassPipeline, std::string> build_shatter3d_pipeline(const GpuContext& context);
std::expected<const PassPipeline*, std::string> shared_shatter3d_pipeline();

// One pass over `input` (`quorvane.gpu.shatter3d.*`), submitted at once.
LayerBuffer encode_shatter3d(const PassPipeline& pipeline, const GpuContext& context,
                             const PerPixelParams& block, const LayerBuffer& input);

// CPU bytes through the pass on the shared context, as `run_glass_cells_kernel`.
std::expected<Bytes, std::string> run_shatter3d_kernel(const PerPixelParams& block,
                                                       std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
