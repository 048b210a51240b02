// The resident video composite (video_composite.wgsl): a decoded video frame composited
// over the running canvas without taking the canvas off the GPU. The frame is uploaded once
// through a shared upload cache; one compute pass maps every canvas pixel back through the
// layer's placement ("contain" fit, then translate, rotate, scale about the anchor),
// samples the frame bilinearly and puts it "over" the canvas pixel; the canvas is only read.
//
// `encode_video_composite_pass` records the pass into the caller's encoder (the stack
// renderer's resident batch); `encode_video_composite` makes an encoder of its own and
// submits it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

// The layer's 2D placement: translate in fractions of the canvas (0.5, 0.5 centred), rotate
// in degrees clockwise, scale factors, anchor in fractions of the fitted frame.
struct VideoPlacement {
  float translate_x = 0.5f, translate_y = 0.5f;
  float rotate = 0.0f;
  float scale_x = 1.0f, scale_y = 1.0f;
  float anchor_x = 0.5f, anchor_y = 0.5f;
};

// The uniform block, 80 bytes.
struct VideoCompositeParams {
  uint32_t canvas_width = 0, canvas_height = 0, asset_width = 0, asset_height = 0;
  float fit_offset_x = 0, fit_offset_y = 0, fit_width = 0, fit_height = 0;
  float anchor_x = 0, anchor_y = 0, translate_x = 0, translate_y = 0;
  float inv_cos = 1, inv_sin = 0, inv_scale_x = 1, inv_scale_y = 1;
  uint32_t identity_blit = 0, _pad0 = 0, _pad1 = 0, _pad2 = 0;
};
static_assert(sizeof(VideoCompositeParams) == 80);

VideoCompositeParams video_composite_params(uint32_t canvas_width, uint32_t canvas_height,
                                            uint32_t frame_width, uint32_t frame_height,
                                            const VideoPlacement& placement);

// Size checks before anything is uploaded (the texts are the callers' errors).
std::expected<void, std::string> check_video_composite_buffers(uint64_t canvas_bytes,
                                                               uint64_t frame_bytes,
                                                               uint64_t supplied_canvas_bytes,
                                                               uint64_t max_buffer,
                                                               uint64_t max_binding);
std::expected<void, std::string> prepare_video_composite(const GpuContext& context,
                                                         uint32_t canvas_width,
                                                         uint32_t canvas_height,
                                                         uint32_t frame_width,
                                                         uint32_t frame_height,
                                                         uint64_t decoded_bytes);

std::expected<PassPipeline, std::string> build_video_composite_pipeline(const GpuContext& context);
// The table row of the program (group "video_composite") and its pipeline from the shared
// registry.
void build_video_composite_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_video_composite_pipeline();

// A decoded frame and where it came from (the upload cache's key).
struct VideoFrameSource {
  std::string source_id;
  uint64_t frame_number = 0;
  float decode_scale = 1.0f;
  uint64_t source_generation = 0;  // raised each time the video source store is cleared
  std::shared_ptr<const std::vector<uint8_t>> pixels;  // RGBA8, straight alpha
  uint32_t width = 0;
  uint32_t height = 0;
};

std::expected<LayerBuffer, std::string> encode_video_composite_pass(
    const PassPipeline& pipeline, const GpuContext& context, wgpu::WGPUCommandEncoder encoder,
    const LayerBuffer& canvas, uint32_t canvas_width, uint32_t canvas_height,
    const VideoFrameSource& frame, const VideoPlacement& placement);

std::expected<LayerBuffer, std::string> encode_video_composite(
    const PassPipeline& pipeline, const GpuContext& context, const LayerBuffer& canvas,
    uint32_t canvas_width, uint32_t canvas_height, const VideoFrameSource& frame,
    const VideoPlacement& placement);

// The upload cache: 256 MiB and 64 entries at most, least recently used out first; an entry
// goes when its decoded frame is released.
inline constexpr uint64_t kVideoUploadBudgetBytes = 268435456;
inline constexpr uint64_t kVideoUploadBudgetEntries = 64;
// Empties the cache and makes `generation` the current video source generation (the store
// calls this when it is cleared).
void reset_video_upload_cache(uint64_t generation);
// Entries held and uploads made so far.
size_t video_upload_cache_entries();
// The generation whose frames the cache holds.
uint64_t video_upload_cache_generation();
uint64_t video_uploads_made();

}  // namespace quorvane::gpu
