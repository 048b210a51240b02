// The spectral block sort pass (block_sort.wgsl): one workgroup of 256 invocations per block.
// Labels `quorvane.gpu.block_sort.*`: buffers `.out`, `.params` and `.seq` (the sequency
// table), layout `.bgl`, bind group `.bg`, pipeline `.pipeline`, encoder `.enc`, pass `.pass`.
// The result is byte for byte the CPU kernel's.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct BlockSortParams {
  uint32_t width = 0, height = 0, block_n = 2, log2_n = 1, blocks_x = 1, blocks_y = 1;
  uint32_t sort_mode = 0, descending = 0, include_dc = 0, seed = 0;
  uint32_t _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(BlockSortParams) == 48);

// The table row of the program (group "block_sort": `.shader`, `.bgl`, `.pl`, `.pipeline`).
void build_block_sort_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The pipeline of the shared registry, or the registry's or the device's error text.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_block_sort_pipeline();

// `seq_order`: block_n * block_n natural indices in sequency order.
LayerBuffer encode_block_sort_pass(const PassPipeline& pipeline, const GpuContext& context,
                                   const BlockSortParams& params, const LayerBuffer& input,
                                   std::span<const uint32_t> seq_order);

}  // namespace quorvane::gpu
