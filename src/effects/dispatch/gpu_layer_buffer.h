// RGBA8 frames held on the GPU (one packed u32 a pixel in a storage buffer), and the
// separable RGBA blur recorded on them: two weighted passes, across then down.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "effects/dispatch/resident_dispatch.h"
#include "effects/transform/transform.h"
#include "gpu/context/gpu_context.h"
#include "gpu/handle.h"

namespace quorvane::effects {

// A frame's pixels on the GPU: storage, copy-source and copy-destination usages.
struct LayerBuffer {
  gpu::BufferHandle buffer;
  uint64_t byte_size = 0;
};

// A new buffer holding `rgba` (labelled "quorvane.gpu.layer_buffer").
LayerBuffer upload_layer_buffer(const gpu::GpuContext& context, std::span<const uint8_t> rgba);

// A GPU-resident frame holds its LayerBuffer as its shared `buffer`; these two make and
// read that form.
ResidentFrame resident_frame_of(std::shared_ptr<const LayerBuffer> buffer, uint32_t width,
                                uint32_t height);
const LayerBuffer* layer_buffer_of(const ResidentFrame& frame);

// The frame's own buffer when GPU-resident, else a new buffer uploaded from its bytes.
std::shared_ptr<const LayerBuffer> ensure_layer_buffer(const gpu::GpuContext& context,
                                                       const ResidentFrame& frame);

// The executor's `ensure_gpu_resident` service in this form: the frame's own buffer, or its
// bytes uploaded (a frame without bytes or buffer is an error).
std::expected<std::shared_ptr<const void>, std::string> ensure_gpu_resident_frame(
    const ResidentFrame& frame, const GpuHandles& gpu);

// The frame's RGBA8 bytes: its own when it holds CPU bytes, else read back from its buffer
// (a failed read-back gives zero bytes, see below).
std::expected<std::shared_ptr<const std::vector<uint8_t>>, std::string> ensure_cpu_bytes(
    const ResidentFrame& frame, const gpu::GpuContext& context);

// width × height × 4 bytes read back from `buffer`. A failed read-back is no error: it is
// logged ("GPU readback fallback used") and gives zero bytes of that length.
std::vector<uint8_t> download_layer_buffer(const gpu::GpuContext& context,
                                           const LayerBuffer& buffer, uint32_t width,
                                           uint32_t height);

// The compute program of one blur pass.
struct RgbaBlurPipeline {
  gpu::BindGroupLayoutHandle layout;
  gpu::ComputePipelineHandle pipeline;
};

// Builds the blur program on the context's device; the device's error when it refuses.
std::expected<std::shared_ptr<const RgbaBlurPipeline>, std::string> build_rgba_blur_pipeline(
    const gpu::GpuContext& context);

// Records one pass into `encoder`: every pixel becomes the weighted sum of the pixels at
// offsets -radius..radius along the direction (0 across, 1 down), offset k weighted by
// weights[|k|] and edge pixels repeated beyond the frame, divided by the sum of the weights
// used, each channel rounded. `weights` holds radius + 1 values (missing ones count as 0).
// Answers with the new output buffer of the input's size.
LayerBuffer encode_rgba_blur_pass(const gpu::GpuContext& context, const RgbaBlurPipeline& pipeline,
                                  gpu::wgpu::WGPUCommandEncoder encoder, uint32_t width,
                                  uint32_t height, uint32_t direction,
                                  std::span<const float> weights, uint32_t radius,
                                  const LayerBuffer& input);

// Two passes with the same weights and radius: across from the input into a temporary
// buffer, then down into the result; the temporary is released once both are recorded.
LayerBuffer separable_rgba_blur(const gpu::GpuContext& context, const RgbaBlurPipeline& pipeline,
                                gpu::wgpu::WGPUCommandEncoder encoder, uint32_t width,
                                uint32_t height, const LayerBuffer& input,
                                std::span<const float> weights, uint32_t radius);

// The video composite program: a decoded frame drawn over a layer.
struct VideoCompositePipeline {
  gpu::BindGroupLayoutHandle layout;
  gpu::ComputePipelineHandle pipeline;
};
std::expected<std::shared_ptr<const VideoCompositePipeline>, std::string>
build_video_composite_pipeline(const gpu::GpuContext& context);

// Draws `frame` (RGBA8, frame_width × frame_height, straight alpha) over the layer on an
// encoder of its own, submitted at once: the frame is fitted inside the layer keeping its
// aspect, placed by `transform` (translate in fractions of the layer, scale 1 the fitted
// size, anchor the pivot in fractions of the fitted rectangle, rotate in degrees
// clockwise), sampled bilinearly and composited "over"; pixels outside it keep the layer's
// exactly. Colours are truncated like the CPU placement's.
LayerBuffer encode_video_composite(const gpu::GpuContext& context,
                                   const VideoCompositePipeline& pipeline, const LayerBuffer& layer,
                                   uint32_t layer_width, uint32_t layer_height,
                                   std::span<const uint8_t> frame, uint32_t frame_width,
                                   uint32_t frame_height, const Transform& transform);

}  // namespace quorvane::effects
