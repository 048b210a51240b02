// The mosaic and paper tear kernels (tile_relief.wgsl, behind the shared cell helpers) on the
// per-pixel block: a program of their own beside the shared per-pixel program, with the same
// block, bindings and dispatch.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {

std::expected<PassPipeline, std::string> build_tile_relief_pipeline(const GpuContext& context);
std::expected<const PassPipeline*, std::string> shared_tile_relief_pipeline();

// One pass over `input` (`quorvane.gpu.tile_relief.*`), submitted at once.
LayerBuffer encode_tile_relief(const PassPipeline& pipeline, const GpuContext& context,
                               const PerPixelParams& block, const LayerBuffer& input);

// CPU bytes of the block's width x height through the pass on the shared context: an empty
// frame gives empty bytes; otherwise the context's, program's or readback's error text, or
// the bytes.
std::expected<Bytes, std::string> run_tile_relief_kernel(const PerPixelParams& block,
                                                         std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
