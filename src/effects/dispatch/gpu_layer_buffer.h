// GPU-resident frames of the effect dispatch: a ResidentFrame holding a gpu::LayerBuffer as
// its shared `buffer`, the crossings of such frames between CPU bytes and the GPU, and the
// video composite program that draws a decoded frame over a layer on the GPU.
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
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {

using gpu::LayerBuffer;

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
// for a preview (gpu::download_layer_buffer: a failed read-back gives zero bytes after the
// fallback event).
std::expected<std::shared_ptr<const std::vector<uint8_t>>, std::string> ensure_cpu_bytes(
    const ResidentFrame& frame, const gpu::GpuContext& context);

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
