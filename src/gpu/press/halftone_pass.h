// The halftone pass (halftone.wgsl) over one frame: output `quorvane.gpu.halftone.out`,
// block `.params`, bind group `.bg`, pass `.pass`; `encode_halftone` records it on an
// encoder of its own (`.enc`) and submits at once, `encode_halftone_pass` records it into
// the caller's encoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

struct HalftoneParams {
  uint32_t width = 0, height = 0;
  uint32_t pattern = 0;     // 0 dot, 1 line, 2 square, 3 cross, 4 diamond, 5 ring, 6 ellipse, 7 euclidean
  uint32_t color_mode = 0;  // 0 monochrome, 1 duotone, 2 CMYK
  float angle_rad = 0, dot_size = 1, threshold = 0.5f;
  uint32_t registration_marks = 0;
  std::array<float, 4> ink{0, 0, 0, 1}, paper{1, 1, 1, 1};
  std::array<float, 4> cmyk_angles{};  // cyan, magenta, yellow, black (radians)
  float dot_gain = 0;
  float _pad0 = 0, _pad1 = 0, _pad2 = 0;
  uint32_t enhanced_mode = 1;
  uint32_t quality_octaves = 0;
  uint32_t print_seed = 0;
  uint32_t _pad3 = 0;
  float black_generation = 0, ink_limit = 0, plate_curve = 0, trapping = 0;
  float overprint = 0, paper_absorption = 0, registration_drift = 0;
  float _pad4 = 0;
  std::array<float, 4> plate_offsets_01{};  // cyan x, y, magenta x, y (pixels)
  std::array<float, 4> plate_offsets_23{};  // yellow x, y, black x, y
};
static_assert(sizeof(HalftoneParams) == 176);
static_assert(offsetof(HalftoneParams, enhanced_mode) == 96);
static_assert(offsetof(HalftoneParams, black_generation) == 112);
static_assert(offsetof(HalftoneParams, plate_offsets_01) == 144);

// The pipeline table row "halftone": the composed program "halftone" at `main`.
void build_halftone_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The row's pipeline in the shared registry (which lives as long as the process), or the
// registry's or the device's error text.
std::expected<const PassPipeline*, std::string> shared_halftone_pipeline();

LayerBuffer encode_halftone_pass(const PassPipeline& record, const GpuContext& context,
                                 wgpu::WGPUCommandEncoder encoder, const HalftoneParams& params,
                                 const LayerBuffer& input);
LayerBuffer encode_halftone(const PassPipeline& record, const GpuContext& context,
                            const HalftoneParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
