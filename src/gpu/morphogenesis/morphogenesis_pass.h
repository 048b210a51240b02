// The morphogenesis pattern (morphogenesis.wgsl) on the per-pixel block, kernel 50: a
// program of its own beside the shared per-pixel program, with the same block, bindings
// and dispatch.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {

std::expected<PassPipeline, std::string> build_morphogenesis_pipeline(const GpuContext& context);
std::expected<const PassPipeline*, std::string> shared_morphogenesis_pipeline();

// One pass over `input` (`quorvane.gpu.morphogenesis.*`), submitted at once.
LayerBuffer encode_morphogenesis(const PassPipeline& pipeline, const GpuContext& context,
                                 const PerPixelParams& block, const LayerBuffer& input);

// The pass on a GPU-resident frame of the block's size on the shared context: the
// context's or program's error, or the new frame.
std::expected<LayerBuffer, std::string> morphogenesis_resident(const PerPixelParams& block,
                                                               const LayerBuffer& input);

// CPU bytes of the block's width x height through the pass on the shared context: an empty
// frame gives empty bytes; otherwise the context's, program's or readback's error text, or
// the bytes.
std::expected<Bytes, std::string> run_morphogenesis_kernel(const PerPixelParams& block,
                                                           std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
