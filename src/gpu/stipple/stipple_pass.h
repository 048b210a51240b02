// The stipple pass (stipple.wgsl), standalone: output `quorvane.gpu.stipple.out`, block
// `.params`, bind group `.bg`, encoder `.enc`, pass `.pass`, submitted at once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct StippleParams {
  uint32_t width = 0, height = 0, seed = 0, _pad0 = 0;
  float spacing = 2, jitter = 0, dot_scale = 1, gamma = 1;
  float size_variance = 0, edge_emphasis = 0, dot_roughness = 0, paper_grain = 0;
  uint32_t distribution = 0;  // 0 jittered grid, 1 candidate field ("blue_noise")
  float density = 0.9f, min_dot_scale = 0;
  uint32_t _pad1 = 0;
  uint32_t dot_shape = 0;  // 0 circle, 1 square, 2 diamond, 3 line, 4 cross, 5 star
  float dot_rotation = 0, dot_random_rotation = 0;
  uint32_t _pad2 = 0;
  std::array<float, 4> ink{0.0625f, 0.0625f, 0.0625f, 1}, paper{1, 1, 1, 1};
};
static_assert(sizeof(StippleParams) == 112);

std::expected<PassPipeline, std::string> build_stipple_pipeline(const GpuContext& context);
std::expected<const PassPipeline*, std::string> shared_stipple_pipeline();

LayerBuffer encode_stipple_pass(const PassPipeline& record, const GpuContext& context,
                                const StippleParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
