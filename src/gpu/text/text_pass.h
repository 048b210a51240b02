// The text pass (text.wgsl): a placed layout's bitmap composited over a layer buffer into a
// new one, every pixel computed as the CPU text kernel computes it. Nothing is read back.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

// The block of the pass (80 bytes).
struct TextParams {
  uint32_t width = 0, height = 0, off_w = 0, off_h = 0;
  uint32_t scroll_mode = 0;  // 0 none, 1 horizontal, 2 vertical
  uint32_t pad[3] = {0, 0, 0};
  float transform_a[4] = {0, 0, 0, 0};  // world x, world y, anchor x, anchor y
  float transform_b[4] = {1, 0, 1, 1};  // cos, sin, inverse scale x, inverse scale y
  float scroll[4] = {0, 0, 0, 0};       // scroll dx, scroll dy, 0, 0
};
static_assert(sizeof(TextParams) == 80);

// The table row of the text program (group "text").
void build_text_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// `bitmap`: off_w x off_h packed RGBA8 words (red in the lowest byte), not empty.
LayerBuffer encode_text(const PassPipeline& pipeline, const GpuContext& context,
                        const TextParams& params, const LayerBuffer& input,
                        std::span<const uint32_t> bitmap);

// The program of the shared registry; the registry's or the device's error text when
// there is none.
std::expected<const PassPipeline*, std::string> shared_text_pipeline();

}  // namespace quorvane::gpu
