// The risograph pass (risograph.wgsl) over one frame, on an encoder of its own
// (`quorvane.gpu.risograph.enc`, submitted at once): entry point `enhanced_main` (the press
// model) when `enhanced_mode` is 1, else `main`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

struct RisographParams {
  uint32_t width = 0, height = 0;
  uint32_t color_count = 1;  // 1..4
  uint32_t halftone_on = 1;
  std::array<std::array<float, 4>, 4> inks{};     // RGB 0..1, fourth word 0
  std::array<std::array<float, 2>, 4> offsets{};  // pixels; the first is (0, 0)
  float paper_grain = 0, saturation = 1, dot_size = 1, grain_seed = 0;
  std::array<float, 4> paper_color{1, 1, 1, 1};
  std::array<float, 4> screen_angles{};  // radians
  float ink_density = 1, ink_spread = 0, ink_texture = 0;
  float _pad0 = 0;
  uint32_t enhanced_mode = 0;
  uint32_t quality_octaves = 0;
  uint32_t print_seed = 0;
  uint32_t _pad1 = 0;
  float black_generation = 0, ink_limit = 0, plate_curve = 0, trapping = 0;
  float overprint = 0, paper_absorption = 0, registration_drift = 0;
  float _pad2 = 0;
};
static_assert(sizeof(RisographParams) == 224);
static_assert(offsetof(RisographParams, offsets) == 80);
static_assert(offsetof(RisographParams, paper_color) == 128);
static_assert(offsetof(RisographParams, enhanced_mode) == 176);
static_assert(offsetof(RisographParams, black_generation) == 192);

// Both pipelines hold the one layout `quorvane.gpu.risograph.bgl`.
struct RisographPipelines {
  PassPipeline plain;     // quorvane.gpu.risograph.pipeline (main)
  PassPipeline enhanced;  // quorvane.gpu.risograph.enhanced.pipeline (enhanced_main)
};

// The pipeline table row "risograph": the composed program "risograph", one layout and one
// pipeline layout for both entry points; stored in `registry.risograph`.
void build_risograph_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
// The row's record in the shared registry (which lives as long as the process), or the
// registry's or the device's error text.
std::expected<const RisographPipelines*, std::string> shared_risograph_pipelines();

LayerBuffer encode_risograph_pass(const RisographPipelines& pipelines, const GpuContext& context,
                                  const RisographParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
