// The DC block shift passes (dc_block_shift.wgsl): per-line totals and their carries (only
// when rows do not reset), the per-line scan of block offsets, and the per-pixel recompose.
// Labels `quorvane.gpu.dc_block_shift.*`: buffers `.offsets`, `.out`, `.params`, bind group
// `.bg`, one encoder `.enc` with one pass per stage (`.<stage>.pass`),
// submitted at once. The result is byte for byte the CPU path's.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct DcBlockShiftParams {
  uint32_t width = 0, height = 0;
  uint32_t block_size = 1;  // at least 1 (the caller's resolver guarantees it)
  uint32_t blocks_x = 1, blocks_y = 1;
  uint32_t error_rate_q = 0;
  int32_t error_amp = 0;
  uint32_t reset_each_row = 1;
  uint32_t seed = 0;
  uint32_t block_major_x = 1, block_forward = 1, block_n_lines = 0;
  float block_slope = 0, block_line_off = 0;
  uint32_t _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(DcBlockShiftParams) == 64);

// The four stages on the one layout of the row.
struct DcBlockShiftPipelines {
  std::shared_ptr<const PassPipeline> line_totals, carry_scan, scan, recompose;
};

// The table row of the program (group "dc_block_shift": module `.shader`, layout `.bgl`
// (0 the block, 1 `in_pixels`, 2 `offsets`, 3 `out_pixels`) and `.pl`, pipelines labelled by
// their entry points `.line_totals`, `.carry_scan`, `.scan`, `.recompose`).
void build_dc_block_shift_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The stages of the shared registry, or the registry's or the device's error text.
std::expected<DcBlockShiftPipelines, std::string> shared_dc_block_shift_pipelines();

LayerBuffer encode_dc_block_shift(const DcBlockShiftPipelines& pipelines, const GpuContext& context,
                                  const DcBlockShiftParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
