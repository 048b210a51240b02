// The lookup-table pass (lut.wgsl) on a layer buffer; nothing is read back.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct LutPassParams {
  uint32_t width = 0, height = 0;
  uint32_t lut_size = 0;
  uint32_t lut_kind = 0;  // 0 3-D table, 1 per-channel curves
  float strength = 1.0f;
  float pad[3] = {};
};
static_assert(sizeof(LutPassParams) == 32);

std::expected<PassPipeline, std::string> build_lut_pipeline(const GpuContext& context);

// `entries` holds four floats an entry (red, green, blue, 0): N^3 entries for a 3-D table,
// N for the curves. Output `quorvane.gpu.lut.out`, table `quorvane.gpu.lut.lut`.
LayerBuffer encode_lut_pass(const PassPipeline& pipeline, const GpuContext& context,
                            const LutPassParams& params, const LayerBuffer& input,
                            std::span<const float> entries);

std::expected<const PassPipeline*, std::string> shared_lut_pipeline();

}  // namespace quorvane::gpu
