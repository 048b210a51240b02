// A rendered live frame as the stack renderer left it, and its RGBA8 bytes.
//
// A live frame is kept where the renderer produced it: CPU bytes, or a GPU-resident layer
// buffer that the native hand-off can present without a readback. Whoever needs the pixels in
// memory (the byte hand-off, the shared-frame ring, a Canvas Output copy) materialises it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::live {

inline constexpr std::string_view kTailDownloadNoGpu =
    "GPU context unavailable for tail download: ";

struct LiveRenderedFrame {
  gpu::LayerFrame frame;    // its residency, width and height
  uint8_t color_space = 0;  // 0 sRGB, 1 Display P3
};

struct MaterializedFrame {
  gpu::SharedBytes bytes;  // width x height x 4 RGBA8 bytes
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t color_space = 0;
};

// Where a readback finds its GPU context.
using GpuContextSource = std::function<gpu::GpuContextOutcome()>;

// CPU bytes are taken as they are (shared, not copied); a GPU-resident frame is read back
// through the process-wide GPU context. Fails with "GPU context unavailable for tail download:
// <the context's error>" without a context, or with the readback's text.
std::expected<MaterializedFrame, std::string> materialize_frame_to_bytes(
    const LiveRenderedFrame& rendered);
// The same through the context `context` gives, which is asked for only for a resident frame.
std::expected<MaterializedFrame, std::string> materialize_frame_with(
    const LiveRenderedFrame& rendered, const GpuContextSource& context);

}  // namespace quorvane::live
