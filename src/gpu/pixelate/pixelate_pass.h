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

struct PixelatePipelines {
  PassPipeline centre, mean_blocks, mean_fill;
};

std::expected<PixelatePipelines, std::string> build_pixelate_pipelines(const GpuContext& context);

// `x_cells` width and `y_cells` height records of four u32 (lo, hi, centre, span_start).
LayerBuffer encode_pixelate(const PixelatePipelines& pipelines, const GpuContext& context,
                            const PixelateParams& params, const LayerBuffer& input,
                            std::span<const uint32_t> x_cells, std::span<const uint32_t> y_cells);

// The process-wide programs on the shared context, built on first use; the context's or
// the device's error text when there are none.
std::expected<const PixelatePipelines*, std::string> shared_pixelate_pipelines();

}  // namespace quorvane::gpu
