// The colour replace passes (color_replace.wgsl) on a layer buffer: seed mask, two rounds of
// the box blur when feathered, and the recolouring, recorded into one encoder
// (`quorvane.gpu.color_replace.enc`) and submitted at once. Nothing is read back.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

struct ColorReplaceParams {
  uint32_t width = 0, height = 0, seed_x = 0, seed_y = 0;
  float tolerance_sq = 0;
  uint32_t feather = 0, mode = 0, preserve_luminance = 0;
  uint32_t has_seed = 1, _pad0 = 0, _pad1 = 0, _pad2 = 0;
  float replace_rgb[4] = {0, 0, 0, 0};
  float replace_hsl[4] = {0, 0, 0, 0};
  float hue_shift[4] = {0, 0, 0, 0};
};
static_assert(sizeof(ColorReplaceParams) == 96);

struct ColorReplacePipelines {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle build_mask, blur_x, blur_y, apply;
};

// The registry's group "color_replace".
void build_color_replace_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
std::expected<std::shared_ptr<const ColorReplacePipelines>, std::string>
shared_color_replace_pipelines();

LayerBuffer encode_color_replace(const ColorReplacePipelines& record, const GpuContext& context,
                                 const ColorReplaceParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
