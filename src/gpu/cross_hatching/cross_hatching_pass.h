// The cross-hatching pass (cross_hatching.wgsl), the single-pass effect in its standalone
// form: output `quorvane.gpu.cross_hatching.out`, block `.params`, bind group `.bg`, encoder
// `.enc` and pass `.pass`, submitted at once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct CrossHatchingParams {
  uint32_t width = 0, height = 0;
  uint32_t layer_count = 1;
  uint32_t background_mode = 0;  // 0 white paper, 1 black paper, 2 transparent (the source)
  float line_spacing = 6, line_thickness = 1, threshold = 0.5f, jitter = 0;
  std::array<float, 4> angles_rad{};  // one hatch direction per layer
  uint32_t color_mode = 0;            // 1 duotone, anything else mono
  uint32_t _pad0 = 0, _pad1 = 0, _pad2 = 0;
  std::array<float, 4> ink{}, paper{1, 1, 1, 1};
  float hatch_ink_density = 1, hatch_overprint = 0, hatch_line_roughness = 0,
        hatch_edge_boost = 0;
};
static_assert(sizeof(CrossHatchingParams) == 112);

std::expected<PassPipeline, std::string> build_cross_hatching_pipeline(const GpuContext& context);

LayerBuffer encode_cross_hatching_pass(const PassPipeline& record, const GpuContext& context,
                                       const CrossHatchingParams& params,
                                       const LayerBuffer& input);

}  // namespace quorvane::gpu
