// The brush pass (brush.wgsl): one compute pass per gesture run over a layer buffer, each
// reading the previous run's output and the unpainted base. Nothing is read back.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct BrushRunParams {
  uint32_t width = 0, height = 0, grid_w = 1, grid_h = 1;
  float cell_size = 16;
  float pad[3] = {0, 0, 0};
};
static_assert(sizeof(BrushRunParams) == 32);

// One run: its dabs (16 words each: centre x, y, 1 / radius, half extent; red, green, blue,
// alpha; cosine, sine, hardness, 0; then shape and mode as u32 bits, 0, 0) and grid.
struct GpuBrushRun {
  BrushRunParams params;
  std::vector<float> dabs;
  std::vector<uint32_t> cell_offsets;
  std::vector<uint32_t> cell_indices;
};

// The table row of the brush program (group "brush").
void build_brush_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

LayerBuffer encode_brush_pass(const PassPipeline& pipeline, const GpuContext& context,
                              std::span<const GpuBrushRun> runs, const LayerBuffer& input);

// The program of the shared registry; the registry's or the device's error text when
// there is none.
std::expected<const PassPipeline*, std::string> shared_brush_pipeline();

}  // namespace quorvane::gpu
