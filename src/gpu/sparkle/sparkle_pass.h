// The sparkle pass (sparkle.wgsl): star-filter glints added onto a layer buffer into a new
// one, from the packed sparkle list and its grid. Nothing is read back.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct SparkleParams {
  uint32_t width = 0, height = 0, grid_width = 1, grid_height = 1;
  float cell_size = 1;
  uint32_t sparkle_count = 0;
  uint32_t shape = 0;          // 0 cross4, 1 star6, 2 cross8, 3 dot
  float intensity_scale = 1;   // brightness clamped to 0..4
  float color_r = 1, color_g = 1, color_b = 1;
  float angle = 0;             // radians
};
static_assert(sizeof(SparkleParams) == 48);

// The table row of the sparkle program (group "sparkle").
void build_sparkle_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// `sparkles` four floats per sparkle, `cells` (start, count) per cell, `cell_indices` the
// sparkle indices by cell; none of them empty.
LayerBuffer encode_sparkle_pass(const PassPipeline& pipeline, const GpuContext& context,
                                const SparkleParams& params, const LayerBuffer& input,
                                std::span<const float> sparkles, std::span<const uint32_t> cells,
                                std::span<const uint32_t> cell_indices);

// The program of the shared registry; the registry's or the device's error text when
// there is none.
std::expected<const PassPipeline*, std::string> shared_sparkle_pipeline();

}  // namespace quorvane::gpu
