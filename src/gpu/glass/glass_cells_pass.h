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
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

// `body` behind the shared cell helpers (tess_cells.wgsl) and the "per-pixel-block"
// fragment; `with_tess_cells` also places the "packed-rgba" fragment before it: the text of
// a program on the per-pixel block.
std::string with_cell_helpers(std::string_view name, std::string_view body);
std::string with_tess_cells(std::string_view name, std::string_view body);

// A program of one pass on the per-pixel block (bindings of kFramePassBindings, entry
// "main", `body` behind the cell helpers) as a group of the pipeline table under `key`.
void build_block_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry,
                       std::string_view key, std::string_view body);

// The table row of the cell, tile, shard, facet, reed and scratch kernels ("glass_cells").
void build_glass_cells_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// CPU bytes of the block's width x height through the pass on the shared context and the
// pipeline table: an empty frame gives empty bytes; otherwise the context's or program's
// error text, or the bytes (zeros when the readback fails).
std::expected<Bytes, std::string> run_glass_cells_kernel(const PerPixelParams& block,
                                                         std::span<const uint8_t> pixels);

// One pass of the table's program under `key` (built by `build_block_group`) over `input`,
// labelled `quorvane.gpu.<key>.*` and submitted at once; the registry's or group's error.
std::expected<LayerBuffer, std::string> encode_block_program(std::string_view key,
                                                             const GpuContext& context,
                                                             const PerPixelParams& block,
                                                             const LayerBuffer& input);

// The same for any program of the table built by `build_block_group`: `key` names its group
// and labels its pass, `label` names it in the binding-size error.
std::expected<Bytes, std::string> run_block_program(std::string_view key, std::string_view label,
                                                    const PerPixelParams& block,
                                                    std::span<const uint8_t> pixels);

}  // namespace quorvane::gpu
