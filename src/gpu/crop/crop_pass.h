// The crop pass (crop.wgsl): a geometric crop with rotation, canvas rotation and flips, on
// a layer buffer, into a new layer buffer of the output size. Nothing is read back.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"
#include "gpu/layer/resident_batch.h"

namespace quorvane::gpu {

struct CropParams {
  uint32_t in_width = 0, in_height = 0, out_width = 0, out_height = 0;
  float rect_w = 0, rect_h = 0;                  // the rectangle before canvas rotation
  float anchor_local_x = 0, anchor_local_y = 0;  // the anchor in rectangle coordinates
  float anchor_world_x = 0, anchor_world_y = 0;  // the anchor in input pixels
  float cos_t = 1, sin_t = 0;                    // of the crop angle, clockwise on screen
  uint32_t canvas_rotate = 0;  // 0 none, 1 clockwise 90, 2 180, 3 counter-clockwise 90
  uint32_t flip_horizontal = 0, flip_vertical = 0, _pad = 0;
};
static_assert(sizeof(CropParams) == 64);

std::expected<PassPipeline, std::string> build_crop_pipeline(const GpuContext& context);

LayerBuffer encode_crop(const PassPipeline& record, const GpuContext& context,
                        const CropParams& params, const LayerBuffer& input);

// The resident crop on the shared context and pipelines (their error texts unchanged),
// recorded into `batch` and counted as one pass, or submitted on its own without one.
std::expected<LayerBuffer, std::string> crop_resident(
    uint32_t in_width, uint32_t in_height, uint32_t out_width, uint32_t out_height, float rect_w,
    float rect_h, float anchor_local_x, float anchor_local_y, float anchor_world_x,
    float anchor_world_y, float theta, uint32_t canvas_rotate, bool flip_horizontal,
    bool flip_vertical, const LayerBuffer& input, ResidentBatch* batch = nullptr);

}  // namespace quorvane::gpu
