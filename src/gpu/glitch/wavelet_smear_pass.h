// The wavelet smear chain (wavelet_smear.wgsl): load, per level the row and column lifts,
// the smear, per level back the column and row inverse lifts, store; 4L + 3 passes in one
// encoder `quorvane.gpu.wavelet_smear.enc`, each with its own 16-byte block `.pp` and bind
// group `.bg`, the planes in `.buf_a` / `.buf_b`, the result in `.out`. The result is byte
// for byte the CPU kernel's.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct WaveletSmearGlobalParams {
  uint32_t width = 0, height = 0;
  uint32_t levels = 1;      // the chain runs 1..3 whatever it holds
  uint32_t smear_mode = 0;  // 1 noise
  float smear_px = 0, dir_x = 1, dir_y = 0, level_falloff = 0.5f;
  uint32_t include_approx = 0, seed = 0, _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(WaveletSmearGlobalParams) == 48);

struct WaveletSmearPipelines {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle load, fwd_row, fwd_col, smear, inv_col, inv_row, store;
};

std::expected<WaveletSmearPipelines, std::string> build_wavelet_smear_pipelines(
    const GpuContext& context);

LayerBuffer encode_wavelet_smear(const WaveletSmearPipelines& pipelines, const GpuContext& context,
                                 const WaveletSmearGlobalParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
