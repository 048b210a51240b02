// The ASCII passes (ascii.wgsl): cell statistics, then glyph compositing
// from the atlas, on a layer buffer into a new one. Nothing is read back.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

// The block of both passes (96 bytes). The statistics pass reads width, height, cell, cols
// and rows.
struct AsciiParams {
  uint32_t width = 0, height = 0, cell = 3, cols = 1;
  uint32_t glyph_w = 1, glyph_h = 1, num_chars = 1, color_mode = 0;
  uint32_t invert = 0;
  int32_t glyph_offset_x = 0, glyph_offset_y = 0;
  uint32_t rows = 1;
  float gamma = 1;
  float pad[3] = {0, 0, 0};
  float fg[4] = {0, 0, 0, 0};  // bytes as 0..255
  float bg[4] = {0, 0, 0, 0};
};
static_assert(sizeof(AsciiParams) == 96);

// The entry points of groups "ascii_stats" and "ascii" in the pipeline registry (which keeps
// them alive).
struct AsciiPipelines {
  const PassPipeline* stats = nullptr;
  const PassPipeline* render = nullptr;
};

// The table rows of the ASCII program: group "ascii_stats" (entry cell_stats over a frame
// pass's three bindings) and group "ascii" (entry render over four).
void build_ascii_stats_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
void build_ascii_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// `coverage`: the atlas bytes, uploaded one u32 per byte.
LayerBuffer encode_ascii(const AsciiPipelines& pipelines, const GpuContext& context,
                         const AsciiParams& params, const LayerBuffer& input,
                         std::span<const uint8_t> coverage);

// The programs of the shared registry; the registry's or the device's error text when there
// are none.
std::expected<AsciiPipelines, std::string> shared_ascii_pipelines();

}  // namespace quorvane::gpu
