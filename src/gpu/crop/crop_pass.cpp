/*
 * Crops a layer buffer into a new buffer of the output size with one shader pass. The resident
 * entry point fetches the shared context and pipelines, checks that both frames can be bound and
 * fills the parameter block. It then submits the pass at once, or records it into the caller's
 * batch, in which case the output holds its pixels only once the batch's commands have run.
 */
#include "gpu/crop/crop_pass.h"

#include <cmath>
#include <utility>

#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/layer/pass_support.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::gpu {

namespace {
// The included file supplies the initializer, so the shader text is built into the program and no
// file is read at run time.
constexpr std::string_view kWgsl =
#include "gpu/crop/crop.wgsl.inc"
    ;
}  // namespace

std::expected<PassPipeline, std::string> build_crop_pipeline(const GpuContext& context) {
  return build_pass_pipeline(context, "crop", kWgsl, "main", kFramePassBindings);
}

// The output buffer takes its size from `params`, the same block the shader receives, so the two
// cannot disagree.
LayerBuffer encode_crop(const PassPipeline& record, const GpuContext& context,
                        const CropParams& params, const LayerBuffer& input) {
  return run_standalone_pass(context, record, "crop", params, {input.get()}, params.out_width,
                             params.out_height);
}

std::expected<LayerBuffer, std::string> crop_resident(
    uint32_t in_width, uint32_t in_height, uint32_t out_width, uint32_t out_height, float rect_w,
    float rect_h, float anchor_local_x, float anchor_local_y, float anchor_world_x,
    float anchor_world_y, float theta, uint32_t canvas_rotate, bool flip_horizontal,
    bool flip_vertical, const LayerBuffer& input, ResidentBatch* batch) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto core = shared_core_pipelines();
  if (!core) return std::unexpected(core.error());
  // A frame beyond the largest storage binding cannot be bound by the pass (the device
  // rejects its bind group and the crop would come out transparent).
  for (const auto& [w, h] : {std::pair{in_width, in_height}, std::pair{out_width, out_height}}) {
    if (auto fits = check_frame_binding(**context, "crop", w, h); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
  }
  CropParams p;
  p.in_width = in_width;
  p.in_height = in_height;
  p.out_width = out_width;
  p.out_height = out_height;
  p.rect_w = rect_w;
  p.rect_h = rect_h;
  p.anchor_local_x = anchor_local_x;
  p.anchor_local_y = anchor_local_y;
  p.anchor_world_x = anchor_world_x;
  p.anchor_world_y = anchor_world_y;
  // The angle is in radians. Sine and cosine are computed once here and passed in the block; an
  // angle of 0 gives 1 and 0, the block's defaults.
  p.cos_t = std::cos(theta);
  p.sin_t = std::sin(theta);
  p.canvas_rotate = canvas_rotate;
  // Flags travel as 32-bit integers because WGSL does not allow bool in a uniform buffer.
  p.flip_horizontal = flip_horizontal ? 1 : 0;
  p.flip_vertical = flip_vertical ? 1 : 0;
  if (batch == nullptr) return encode_crop((*core)->crop, **context, p, input);
  LayerBuffer out = record_frame_pass(**context, resident_batch_encoder(**context, *batch), (*core)->crop,
                                      "crop", p, {input.get()}, p.out_width, p.out_height);
  count_resident_pass(**context, *batch);
  return out;
}

}  // namespace quorvane::gpu
