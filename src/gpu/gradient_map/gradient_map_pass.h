// The gradient map pass (gradient_map.wgsl). Bindings: 0 the 16-byte block, 1 the input
// pixels, 2 the 256-word table, 3 the output `quorvane.gpu.gradient_map.out`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"
#include "gpu/layer/resident_batch.h"

namespace quorvane::gpu {

struct GradientMapParams {
  uint32_t width = 0, height = 0;
  float strength = 1.0f;
  uint32_t alpha_mode = 0;  // 0 opacity, 1 cutout
};
static_assert(sizeof(GradientMapParams) == 16);

// The table row of the program (group "gradient_map").
void build_gradient_map_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// The pipeline of the shared registry, or its error text.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_gradient_map_pipeline();

// Records the pass into the open `encoder` (it does not submit): table
// `quorvane.gpu.gradient_map.lut`, block `.params`, bind group `.bg`, pass `.pass`.
LayerBuffer encode_gradient_map_pass(const PassPipeline& record, const GpuContext& context,
                                     wgpu::WGPUCommandEncoder encoder, const GradientMapParams& params,
                                     const LayerBuffer& input, const std::array<uint32_t, 256>& table);

// The pass on a frame in CPU memory on the shared context: input buffer
// `quorvane.gpu.gradient_map.in`, encoder `quorvane.gpu.gradient_map.enc`, read back whole;
// a failed readback is an error (the effect then takes its CPU path).
std::expected<std::vector<uint8_t>, std::string> gpu_gradient_map(std::span<const uint8_t> pixels,
                                                                  uint32_t width, uint32_t height,
                                                                  const std::array<uint32_t, 256>& table,
                                                                  float strength, bool cutout);

// The pass on a resident frame, recorded into `batch` and counted as one pass.
std::expected<LayerBuffer, std::string> gradient_map_resident(ResidentBatch& batch, const GradientMapParams& params,
                                                              const LayerBuffer& input,
                                                              const std::array<uint32_t, 256>& table);

}  // namespace quorvane::gpu
