// Frames on the GPU and the two crossings between CPU memory and the GPU.
//
// A frame of W x H pixels occupies W * H 32-bit words on the GPU, rows top to bottom, no
// padding, red in the lowest byte: the same byte sequence as the CPU-side RGBA8 frame, so
// uploads and readbacks copy bytes unchanged. Readbacks go through a process-wide pool of
// staging buffers keyed by byte size that keeps at most two idle buffers per size.
//
// Two readback flavours: `read_back_layer_buffer` reports failure; `download_layer_buffer`
// and `frame_into_cpu_bytes` are for previews and turn a failure into an all-zero frame
// (with the fallback event and a diagnostic). A render that feeds an export asks with
// `FrameUse::export_frame` and gets the readback error instead of black frames.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/frame_use.h"
#include "gpu/handle.h"

namespace quorvane::gpu {

// A reference-counted handle to one GPU buffer (STORAGE | COPY_DST | COPY_SRC when made
// here) and its size in bytes. It does not know the frame's width and height; whoever holds
// it keeps them. The buffer is released when the last copy goes.
class LayerBuffer {
public:
  LayerBuffer() = default;
  LayerBuffer(BufferHandle buffer, uint64_t size);

  wgpu::WGPUBuffer get() const { return handle_ ? handle_->get() : nullptr; }
  uint64_t size() const { return size_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Two copies of one handle name the same GPU buffer.
  bool same_buffer(const LayerBuffer& other) const { return handle_ == other.handle_; }
  long use_count() const { return handle_.use_count(); }

private:
  std::shared_ptr<BufferHandle> handle_;
  uint64_t size_ = 0;
};

using Bytes = std::vector<uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

enum class FrameResidency : uint8_t { cpu_bytes = 0, gpu_resident = 1 };
// "cpuBytes" and "gpuResident": the names the stack renderer's diagnostics use.
std::string_view frame_residency_name(FrameResidency residency);

// The frame passed from effect to effect: CPU bytes or a LayerBuffer. Passed by value; the
// payload is shared.
struct LayerFrame {
  FrameResidency residency = FrameResidency::cpu_bytes;
  uint32_t width = 0;
  uint32_t height = 0;
  SharedBytes bytes;   // cpu_bytes
  LayerBuffer buffer;  // gpu_resident
};

// A buffer holding `bytes` (label `quorvane.gpu.layer_buffer.uploaded`); empty bytes give a
// 4-byte buffer `quorvane.gpu.layer_buffer.empty`. The length is not compared with a size.
LayerBuffer upload_layer_buffer(const GpuContext& context, std::span<const uint8_t> bytes);

// An uninitialised buffer of max(W * H * 4, 4) bytes under the caller's label.
LayerBuffer create_layer_scratch_buffer(const GpuContext& context, uint32_t width,
                                        uint32_t height, std::string_view label);

// The exact W * H * 4 bytes at the buffer's start, or the error text.
std::expected<Bytes, std::string> read_back_layer_buffer(const GpuContext& context,
                                                         const LayerBuffer& buffer,
                                                         uint64_t bytes_available, uint32_t width,
                                                         uint32_t height);

// Like read_back_layer_buffer, but a failed readback gives W * H * 4 zero bytes after the
// fallback event, for a preview. With FrameUse::export_frame, given or the thread's, the
// readback error is returned (after the same event). The only other error: the zero frame is
// larger than any buffer the device can make (then it cannot stand for a GPU frame and is not
// allocated).
std::expected<Bytes, std::string> download_layer_buffer(const GpuContext& context,
                                                        const LayerBuffer& buffer,
                                                        uint64_t bytes_available, uint32_t width,
                                                        uint32_t height,
                                                        FrameUse use = FrameUse::preview);

// The error event and the diagnostic of a readback that fell back to zeros.
void log_layer_readback_fallback(const GpuContext& context, uint32_t width, uint32_t height,
                                 uint64_t byte_count, std::string_view error);

// The staging pool (MAP_READ | COPY_DST buffers labelled
// `quorvane.gpu.layer_buffer.download.staging`, reused by exact size).
BufferHandle take_readback_staging(const GpuContext& context, uint64_t size);
void return_readback_staging(uint64_t size, BufferHandle staging);
// How many idle buffers of `size` the pool holds, and how many it has created in all.
size_t readback_staging_idle(uint64_t size);
uint64_t readback_staging_created();
inline constexpr size_t kMaxIdleStagingPerSize = 2;

// Wraps the bytes as a CPU-bytes frame (no copy, no size check).
LayerFrame layer_frame_from_cpu_pixels(SharedBytes bytes, uint32_t width, uint32_t height);
LayerFrame layer_frame_from_buffer(LayerBuffer buffer, uint32_t width, uint32_t height);

// A GPU-resident frame gives one more reference to its buffer; a CPU-bytes frame is
// uploaded (a new buffer on every call; the frame is not changed).
LayerBuffer ensure_gpu_resident(const LayerFrame& frame, const GpuContext& context);

// A CPU-bytes frame gives one more reference to its bytes; a GPU-resident frame is read
// back and a readback error is passed on unchanged.
std::expected<SharedBytes, std::string> ensure_cpu_bytes(const LayerFrame& frame,
                                                         const GpuContext& context);

// Like ensure_cpu_bytes, but a failed readback of a preview frame gives the zero frame (with
// the fallback event); for an export frame the readback error is returned.
std::expected<SharedBytes, std::string> frame_into_cpu_bytes(const LayerFrame& frame,
                                                             const GpuContext& context,
                                                             FrameUse use = FrameUse::preview);

}  // namespace quorvane::gpu
