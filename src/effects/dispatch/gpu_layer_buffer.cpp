/*
 * Moves effect frames between CPU bytes and GPU layer buffers. A frame already in the wanted form
 * hands out its own shared storage, otherwise an upload or a read-back makes new storage. The
 * frames are taken as const, so a converted result is not stored back and a second call converts
 * again.
 */
#include "effects/dispatch/gpu_layer_buffer.h"

#include <vector>

#include "effects/dispatch/render_thread.h"
#include "gpu/context/readback.h"

namespace quorvane::effects {

ResidentFrame resident_frame_of(std::shared_ptr<const LayerBuffer> buffer, uint32_t width,
                                uint32_t height) {
  ResidentFrame f;
  f.width = width;
  f.height = height;
  f.buffer = std::move(buffer);
  return f;
}

// The frame's buffer is untyped, so this cast holds only if it was made from a LayerBuffer. The
// pointer is borrowed and is null for a frame without a buffer.
const LayerBuffer* layer_buffer_of(const ResidentFrame& frame) {
  return static_cast<const LayerBuffer*>(frame.buffer.get());
}

std::shared_ptr<const LayerBuffer> ensure_layer_buffer(const gpu::GpuContext& context,
                                                       const ResidentFrame& frame) {
  if (frame.gpu_resident()) return std::static_pointer_cast<const LayerBuffer>(frame.buffer);
  // An lvalue for the missing-bytes case lets the conditional below bind by reference, without
  // copying the pixels.
  static const std::vector<uint8_t> kNone;
  return std::make_shared<const LayerBuffer>(
      gpu::upload_layer_buffer(context, frame.bytes ? *frame.bytes : kNone));
}

std::expected<std::shared_ptr<const void>, std::string> ensure_gpu_resident_frame(
    const ResidentFrame& frame, const GpuHandles& gpu) {
  // Tested first, so a resident frame succeeds even without a GPU context.
  if (frame.gpu_resident()) return frame.buffer;
  if (!frame.bytes) return std::unexpected(std::string("frame holds neither pixels nor a buffer"));
  if (gpu.context == nullptr) return std::unexpected(std::string("no GPU context"));
  return std::shared_ptr<const void>(ensure_layer_buffer(*gpu.context, frame));
}

std::expected<std::shared_ptr<const std::vector<uint8_t>>, std::string> ensure_cpu_bytes(
    const ResidentFrame& frame, const gpu::GpuContext& context) {
  if (!frame.gpu_resident()) {
    if (!frame.bytes) {
      return std::unexpected(std::string("frame holds neither pixels nor a buffer"));
    }
    return frame.bytes;
  }
  const LayerBuffer& buffer = *layer_buffer_of(frame);
  // A preview may show the zero frame of a failed readback; an export must not write it.
  const RenderThreadState& render = render_thread_state();
  // Export use needs both a generation above 0 and the exempt flag; every other state reads back
  // as a preview.
  const auto use = render.generation > 0 && render.exempt ? gpu::FrameUse::export_frame
                                                          : gpu::FrameUse::preview;
  auto read =
      gpu::download_layer_buffer(context, buffer, buffer.size(), frame.width, frame.height, use);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::make_shared<const std::vector<uint8_t>>(std::move(*read));
}

}  // namespace quorvane::effects
