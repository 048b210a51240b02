// The wavelet smear chain (wavelet_smear.wgsl): load, per level the row and column lifts,
// the smear, per level back the column and row inverse lifts, store; 4L + 3 passes in one
// encoder `quorvane.gpu.wavelet_smear.enc`, each with its own 16-byte block `.pp` and bind
// group `.bg`, the planes in `.buf_a` / `.buf_b`, the result in `.out`. The result is byte
// for byte the CPU kernel's.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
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

// The seven passes on the one layout of the row.
struct WaveletSmearPipelines {
  std::shared_ptr<const PassPipeline> load, fwd_row, fwd_col, smear, inv_col, inv_row, store;
};

// The table row of the program (group "wavelet_smear": module `.shader`, layout `.bgl`
// (0 `G`, 1 `PP`, 2 `in_pixels`, 3 `buf_a`, 4 `buf_b`, 5 `out_pixels`) and `.pl`, pipelines
// labelled by their entry points).
void build_wavelet_smear_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The passes of the shared registry, or the registry's or the device's error text.
std::expected<WaveletSmearPipelines, std::string> shared_wavelet_smear_pipelines();

LayerBuffer encode_wavelet_smear(const WaveletSmearPipelines& pipelines, const GpuContext& context,
                                 const WaveletSmearGlobalParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
