// Optional GPU pass timing with timestamp queries. When the context's `gpu_timing` switch
// is on, an encoder that runs a fixed sequence of passes gives pass i timestamp writes into
// queries 2i and 2i + 1; after submission the resolved timestamps are read back
// asynchronously and each pass's duration is logged ("gpu pass timing", target
// `quorvane::gpu::timing`) when the device is next polled. Nothing waits for the result.
//
// Calling order: begin -> record the passes with timestamp_writes(i) -> resolve -> finish
// the encoder and submit -> finish_gpu_pass_timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/handle.h"

namespace quorvane::gpu {

struct GpuPassTimer {
  std::vector<std::string> pass_names;
  std::string pipeline;
  QuerySetHandle query_set;  // 2n timestamps
  BufferHandle resolve;      // 16n bytes, query-resolve | copy-source
  BufferHandle readback;     // 16n bytes, map-read | copy-destination

  // The timestamp writes of pass `index`.
  wgpu::WGPUPassTimestampWrites timestamp_writes(size_t index) const;
};

// No timer (and no GPU object) when `gpu_timing` is false.
std::optional<GpuPassTimer> begin_gpu_pass_timer(wgpu::WGPUDevice device, bool gpu_timing,
                                                 std::string_view pipeline,
                                                 std::span<const std::string_view> pass_names);

// Records the resolve of all queries and the copy into the mappable buffer.
void resolve_gpu_pass_timer(const GpuPassTimer& timer, wgpu::WGPUCommandEncoder encoder);

// Schedules the asynchronous readback (at most 16 pending) and releases the timer.
void finish_gpu_pass_timer(GpuPassTimer timer, const GpuContext& context);

// One pass's duration from resolved timestamps.
struct GpuPassDuration {
  std::string pass;
  double duration_ms;
};

// The durations of the passes whose two timestamps exist and do not run backwards.
std::vector<GpuPassDuration> gpu_pass_durations(std::span<const uint8_t> resolved,
                                                std::span<const std::string> pass_names,
                                                double period_ns);

// Logs one "gpu pass timing" event per duration.
void log_gpu_pass_timings(std::string_view pipeline, std::span<const GpuPassDuration> durations);

// Readbacks scheduled and not yet completed (at most kMaxPendingTimingReadbacks).
extern std::atomic<uint32_t> pending_timing_readbacks;
inline constexpr uint32_t kMaxPendingTimingReadbacks = 16;

}  // namespace quorvane::gpu
