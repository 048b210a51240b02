// The sample and hold pass (sample_hold.wgsl): one invocation per sheared scan line, 64 lines
// a workgroup. Labels `quorvane.gpu.sample_hold.*`: buffers `.out` and `.params`, layout
// `.bgl`, bind group `.bg`, pipeline `.pipeline`, encoder `.enc`, pass `.pass`. The result is
// byte for byte the CPU line walk's.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct SampleHoldParams {
  uint32_t width = 0, height = 0, major_x = 1, forward = 1, n_lines = 0;
  uint32_t hold_thr = 0, hold_coin = 0, max_hold = 1, seed = 0;
  float slope = 0, line_off = 0;
  uint32_t _pad0 = 0, _pad1 = 0;
  uint32_t luma_min = 0, luma_max = 255;
  uint32_t decay = 0, warmth = 0, head_gain = 0, length_by_luma = 0;
  uint32_t _pad2 = 0, _pad3 = 0, _pad4 = 0, _pad5 = 0, _pad6 = 0;
};
static_assert(sizeof(SampleHoldParams) == 96);

// The table row of the program (group "sample_hold": `.shader`, `.bgl`, `.pl`, `.pipeline`).
void build_sample_hold_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The pipeline of the shared registry, or the registry's or the device's error text.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_sample_hold_pipeline();

LayerBuffer encode_sample_hold(const PassPipeline& pipeline, const GpuContext& context,
                               const SampleHoldParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
