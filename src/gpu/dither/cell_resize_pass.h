// The cell straddle of the dither on resident frames (cell_resize.wgsl) and the resident
// runners of the dither pass and of modulated diffuse built on it. Bindings of the cell
// program: 0 the 32-byte block, 1 the input, 2 the output, 3 the full-size source (read by
// `nearest_upsample` only; `downsample` binds the input there).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/dither/dither_pass.h"
#include "gpu/dither/modulated_diffuse_pass.h"
#include "gpu/layer/resident_batch.h"

namespace quorvane::gpu {

struct CellParams {
  uint32_t in_width = 0, in_height = 0, out_width = 0, out_height = 0, cell = 1, pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(CellParams) == 32);

// The table row of the cell program (group "resize.cell": module `quorvane.gpu.resize.cell.shader`,
// layout `.bgl`, pipelines `.downsample` and `.nearest_upsample`).
void build_cell_resize_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// Every runner here records its passes into `batch` (one counted pass each): the walk's
// open resident batch, or one the caller submits itself.

// ceil(W / cell) x ceil(H / cell) block means (`quorvane.gpu.resize.cell.down.out`).
std::expected<LayerBuffer, std::string> encode_cell_downsample(const GpuContext& context, ResidentBatch& batch,
                                                               const LayerBuffer& input, uint32_t width,
                                                               uint32_t height, uint32_t cell);
// W x H by nearest cell, alpha from `source` (`quorvane.gpu.resize.cell.up.out`).
std::expected<LayerBuffer, std::string> encode_cell_upsample(const GpuContext& context, ResidentBatch& batch,
                                                             const LayerBuffer& small, const LayerBuffer& source,
                                                             uint32_t width, uint32_t height, uint32_t cell);

// The dither pass on a resident frame: once at full size when `params.cell` is the pass's
// own (coarsen) or the cell is below 2, else on the cell-reduced frame and broadcast back
// with the alpha of `source`. `params` width and height are the full size.
std::expected<LayerBuffer, std::string> dither_pass_resident(ResidentBatch& batch, const DitherParams& params,
                                                             uint32_t cell, const LayerBuffer& frame,
                                                             const LayerBuffer& source, std::span<const float> matrix,
                                                             std::span<const Vec4f> pal_adj,
                                                             std::span<const Vec4f> pal_orig);

// Modulated diffuse on a resident frame: with a cell of 2 or more on the cell-reduced frame
// (its block built for that size) and broadcast back with the alpha of `source`.
std::expected<LayerBuffer, std::string> modulated_diffuse_resident(ResidentBatch& batch, uint32_t width,
                                                                   uint32_t height, const ModulatedDiffuseSetup& setup,
                                                                   const LayerBuffer& source);

}  // namespace quorvane::gpu
