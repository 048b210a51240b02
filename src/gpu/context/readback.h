// Reading a GPU buffer back to the CPU, and the helpers with which GPU passes turn readback
// failures into recoverable errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/context/gpu_context.h"

namespace quorvane::gpu {

// Copies the first `byte_count` bytes of `buffer` (map-read usage, already filled, not
// mapped) into a new vector. Waits for the device at most gpu_readback_wait_limit(); a
// mapping that does not complete by then is reported as a failed device poll instead of
// blocking the render.
std::expected<std::vector<uint8_t>, std::string> read_back_gpu_buffer(const GpuContext& context,
                                                                      wgpu::WGPUBuffer buffer,
                                                                      uint64_t byte_count,
                                                                      std::string_view operation);
// The same into `out`: its size is the byte count. A caller that reads back every frame
// passes memory it keeps, which is neither zeroed nor faulted in again. On failure the
// contents of `out` are unspecified.
std::expected<void, std::string> read_back_gpu_buffer_into(const GpuContext& context,
                                                           wgpu::WGPUBuffer buffer,
                                                           std::span<uint8_t> out,
                                                           std::string_view operation);

// Maps `buffer` (made with MapWrite) for writing, within the readback's wait limit and with its
// texts ("upload" where the readback says "readback"), hands its first `byte_count` bytes to
// `fill` and unmaps it. A caller that uploads every frame keeps the buffer: its memory is
// neither allocated, zeroed nor faulted in again for each frame.
std::expected<void, std::string> write_gpu_buffer_mapped(
    const GpuContext& context, wgpu::WGPUBuffer buffer, uint64_t byte_count,
    std::string_view operation, const std::function<void(std::span<uint8_t>)>& fill);

// Reports that a readback failed and the caller is about to use its fallback.
void log_gpu_readback_fallback(std::string_view operation, std::string_view error);

// True when the text describes a readback failure (ASCII case ignored).
bool is_gpu_readback_error(std::string_view text);

// The lower-cased name of the GPU layer's status type of a failed mapping; it appears in
// every mapping error text (fragment 2 of the classification).
inline constexpr std::string_view kMapErrorTypeName = "mapasyncstatus";

// How long a readback waits for the device (10 s unless changed; tests shorten it).
std::chrono::nanoseconds gpu_readback_wait_limit();
void set_gpu_readback_wait_limit(std::chrono::nanoseconds limit);

// Test seam: called after the wait for the mapping, before its outcome is examined.
void set_gpu_readback_after_wait_hook(void (*hook)());

}  // namespace quorvane::gpu
