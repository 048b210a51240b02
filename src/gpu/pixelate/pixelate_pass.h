// The pixelate passes (pixelate.wgsl) on a layer buffer: the centre pass, or the block-mean
// and fill passes, from the per-axis cell tables. Nothing is read back.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct PixelateParams {
  uint32_t width = 0, height = 0;
  uint32_t sample_mode = 0;  // 1 centre, 0 mean
  uint32_t pad = 0;
};

// The entry points of group "pixelate" in the pipeline registry (which keeps them alive).
struct PixelatePipelines {
  const PassPipeline* centre = nullptr;
  const PassPipeline* mean_blocks = nullptr;
  const PassPipeline* mean_fill = nullptr;
};

// The table row of the pixelate program (group "pixelate": entries centre, mean_blocks and
// mean_fill over one layout).
void build_pixelate_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// `x_cells` width and `y_cells` height records of four u32 (lo, hi, centre, span_start).
LayerBuffer encode_pixelate(const PixelatePipelines& pipelines, const GpuContext& context,
                            const PixelateParams& params, const LayerBuffer& input,
                            std::span<const uint32_t> x_cells, std::span<const uint32_t> y_cells);

// The programs of the shared registry; the registry's or the device's error text when there
// are none.
std::expected<PixelatePipelines, std::string> shared_pixelate_pipelines();

}  // namespace quorvane::gpu
