// The cell, tile, shard, facet, reed and scratch kernels (glass_cells.wgsl) on the per-pixel
// block: a program of their own beside the shared per-pixel program, with the same block,
// bindings and dispatch.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::gpu {

// `body` behind the shared cell helpers (tess_cells.wgsl) and the "packed-rgba" and
// "per-pixel-block" fragments: the text of a program on the per-pixel block.
std::string with_tess_cells(std::string_view name, std::string_view body);

std::expected<PassPipeline, std::string> build_glass_cells_pipeline(const GpuContext& context);
std::expected<const PassPipeline*, std::string> shared_glass_cells_pipeline();

// One pass over `input` (`quorvane.gpu.glass_cells.*`), submitted at once.
LayerBuffer encode_glass_cells(const PassPipeline& pipeline, const GpuContext& context,
                               const PerPixelParams& block, const LayerBuffer& input);

// CPU bytes of the block's width x height through the pass on the shared context: an empty
// frame gives empty bytes; otherwise the context's or program's error text, or the bytes
// (zeros when the readback fails).
std::expected<Bytes, std::string> run_glass_cells_kernel(const PerPixelParams& block,
                                                         std::span<const uint8_t> pixels);

// The same for any one-pass program on the per-pixel block: `shared_pipeline` gives the
// program built once, `stem` labels its pass and `label` names it in the binding-size error.
std::expected<Bytes, std::string> run_block_program(
    std::expected<const PassPipeline*, std::string> (*shared_pipeline)(), std::string_view stem,
    std::string_view label, const PerPixelParams& block, std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
