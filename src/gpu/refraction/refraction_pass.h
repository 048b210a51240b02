// The refraction pass (refraction.wgsl): spectral scan-line dispersion, one invocation per
// scan line (workgroups of 64). GPU only. Labels `quorvane.gpu.refraction.*`; the program is
// the registry's group "refraction".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct RefractionParams {
  uint32_t width = 0, height = 0;
  uint32_t major_x = 1;  // lines run mainly along x
  uint32_t forward = 1;  // walked in increasing major coordinate
  uint32_t n_lines = 0;
  uint32_t _pad0 = 0, _pad1 = 0, _pad2 = 0;
  float slope = 0, line_off = 0, omega = 0, fm_gain = 0, cos_t = 1, sin_t = 0, phase_off = 0;
  float _pad3 = 0;
};
static_assert(sizeof(RefractionParams) == 64);

void build_refraction_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_refraction_pipeline();

// Records the pass into the open `encoder` (it does not submit); every output pixel is
// written by exactly one line.
LayerBuffer encode_refraction(const PassPipeline& record, const GpuContext& context,
                              wgpu::WGPUCommandEncoder encoder, const RefractionParams& params,
                              const LayerBuffer& input);

}  // namespace quorvane::gpu
