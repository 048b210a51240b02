// The wax chain for one frame, in one encoder (`quorvane.gpu.wax.chain.enc`): the luminance
// mask (mask pipeline derive), the wax mask (smoothstep 18..220, with a blur also a dilate
// and two box blurs) and the edge mask (Sobel, smoothstep 14..140, a box blur) from it, the
// horizontal half of the softening (`blur_horizontal`) and the composite with the vertical
// half fused in (`main`).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct WaxParams {
  uint32_t width = 0, height = 0;
  uint32_t blur_radius = 0;  // 0..64
  uint32_t _pad0 = 0;
  float brightness = 0, aberration_px = 0, glow = 0, mix_amount = 1;
};
static_assert(sizeof(WaxParams) == 32);

struct WaxPipelines {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle main, horizontal;
};
std::expected<std::shared_ptr<const WaxPipelines>, std::string> build_wax_pipelines(
    const GpuContext& context);
std::expected<const WaxPipelines*, std::string> shared_wax_pipelines();

// The 2t + 1 Gaussian weights (sigma max(t / 3, 0.5)) summing to one; {1} for t = 0.
std::vector<float> wax_blur_weights(uint32_t t);

// The first error of the mask pipeline or of the programs, else the output.
std::expected<LayerBuffer, std::string> encode_wax_chain(const GpuContext& context,
                                                         const LayerBuffer& input,
                                                         const WaxParams& params);

}  // namespace quorvane::gpu
