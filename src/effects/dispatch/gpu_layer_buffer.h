// GPU-resident frames of the effect dispatch: a ResidentFrame holding a gpu::LayerBuffer as
// its shared `buffer`, and the crossings of such frames between CPU bytes and the GPU.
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

}  // namespace quorvane::effects
