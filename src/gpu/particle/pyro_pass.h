// The pyro pass (pyro.wgsl): one compute pass over the frame, one invocation per pixel.
// Labels `quorvane.gpu.pyro.*`: output `.out`, bind group `.bg`, encoder `.enc`, pass
// `.pass`. The pipeline record holds two persistent upload buffers, `.params.upload` (the
// 112-byte block) and `.lut.upload` (the 1024-byte palette), shared by every pyro pass of
// the process; its mutex is held from their writes until the submission of the pass that
// reads them, so queue order gives each pass its own parameters.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"
#include "gpu/particle/particle_blocks.h"

namespace quorvane::gpu {

struct PyroPipeline {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle pipeline;
  BufferHandle params_upload;
  BufferHandle lut_upload;
  std::unique_ptr<std::mutex> uploads = std::make_unique<std::mutex>();
};

std::expected<PyroPipeline, std::string> build_pyro_pipeline(const GpuContext& context);

// A new frame of width x height; submitted, not waited for.
LayerBuffer encode_pyro_pass(const PyroPipeline& pipeline, const GpuContext& context,
                             const PyroParams& params, const LayerBuffer& source,
                             std::span<const uint32_t, 256> palette);

// The bytes through the pass: empty for a zero-sized frame; "gpu_pyro: input N bytes does
// not match WxH RGBA" for a length that is not W * H * 4.
std::expected<std::vector<uint8_t>, std::string> gpu_pyro(const PyroPipeline& pipeline,
                                                          const GpuContext& context,
                                                          std::span<const uint8_t> pixels,
                                                          const PyroParams& params,
                                                          std::span<const uint32_t, 256> palette);

}  // namespace quorvane::gpu
