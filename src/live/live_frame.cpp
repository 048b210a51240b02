/*
 * Turns a rendered frame into one with bytes in memory, sharing bytes that already exist and
 * reading the GPU buffer back otherwise.
 */
#include "live/live_frame.h"

#include <memory>
#include <utility>

namespace quorvane::live {

std::expected<MaterializedFrame, std::string> materialize_frame_to_bytes(
    const LiveRenderedFrame& rendered) {
  return materialize_frame_with(rendered, gpu::shared_gpu_context);
}

std::expected<MaterializedFrame, std::string> materialize_frame_with(
    const LiveRenderedFrame& rendered, const GpuContextSource& context) {
  const gpu::LayerFrame& f = rendered.frame;
  MaterializedFrame out{f.bytes, f.width, f.height, rendered.color_space};
  // Returning before `context()` lets CPU frames succeed on a machine without a usable GPU.
  if (f.residency == gpu::FrameResidency::cpu_bytes) return out;
  const gpu::GpuContextOutcome device = context();
  if (!device) return std::unexpected(std::string(kTailDownloadNoGpu) + device.error());
  auto bytes = gpu::read_back_layer_buffer(**device, f.buffer, f.buffer.size(), f.width, f.height);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Replaces the bytes taken from the resident frame; size and colour space stay as rendered.
  out.bytes = std::make_shared<const gpu::Bytes>(std::move(*bytes));
  return out;
}

}  // namespace quorvane::live
