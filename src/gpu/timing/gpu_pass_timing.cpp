/*
 * Measures how long compute passes take on the GPU and logs the result without blocking. A timer
 * is begun with the pass names, hands out timestamp slots while passes are recorded, is resolved
 * into the same encoder after the last pass, and is finished once that encoder has been submitted.
 * Finishing starts an asynchronous mapping whose callback turns the timestamps into durations and
 * logs them. One global counter limits the readbacks in flight.
 */
#include "gpu/timing/gpu_pass_timing.h"

#include <cstring>
#include <memory>

#include "gpu/gpu_log.h"

namespace quorvane::gpu {

using namespace wgpu;

// Raised in finish_gpu_pass_timer when a slot is claimed and lowered once by the mapping callback,
// whatever its status. A path that skips the decrement would use up a slot for good.
std::atomic<uint32_t> pending_timing_readbacks{0};

namespace {

// Handed to the mapping callback, which owns and releases it.
struct TimingReadback {
  std::vector<std::string> pass_names;
  BufferHandle readback;
  uint64_t size = 0;
  std::string pipeline;
  double period_ns = 1.0;
};

void report_gpu_pass_timings(WGPUEnum status, WGPUStringView, void* userdata, void*) {
  // Takes back the ownership given up by release(), so the record and its buffer are freed on
  // success and on failure alike.
  std::unique_ptr<TimingReadback> record(static_cast<TimingReadback*>(userdata));
  if (status == MapAsyncStatus::Success) {
    const void* mapped = api().BufferGetConstMappedRange(record->readback.get(), 0,
                                                         static_cast<size_t>(record->size));
    if (mapped != nullptr) {
      std::span<const uint8_t> bytes(static_cast<const uint8_t*>(mapped),
                                     static_cast<size_t>(record->size));
      // Durations are computed and logged before the unmap, because the mapped pointer is invalid
      // afterwards.
      log_gpu_pass_timings(record->pipeline,
                           gpu_pass_durations(bytes, record->pass_names, record->period_ns));
    }
    api().BufferUnmap(record->readback.get());
  }
  pending_timing_readbacks.fetch_sub(1);
}

BufferHandle timing_buffer(WGPUDevice device, std::string_view label, uint64_t size,
                           WGPUFlags usage) {
  WGPUBufferDescriptor desc{};
  desc.label = to_view(label);
  desc.size = size;
  desc.usage = usage;
  return BufferHandle(api().DeviceCreateBuffer(device, &desc));
}

}  // namespace

// Pass i owns query slots 2i and 2i + 1, so pass 3 writes 6 and 7. The index must be below the
// number of names given at the start, and the timer must outlive the use of the returned struct,
// which only borrows the query set.
WGPUPassTimestampWrites GpuPassTimer::timestamp_writes(size_t index) const {
  WGPUPassTimestampWrites writes{};
  writes.querySet = query_set.get();
  writes.beginningOfPassWriteIndex = static_cast<uint32_t>(2 * index);
  writes.endOfPassWriteIndex = static_cast<uint32_t>(2 * index + 1);
  return writes;
}

std::optional<GpuPassTimer> begin_gpu_pass_timer(WGPUDevice device, bool gpu_timing,
                                                 std::string_view pipeline,
                                                 std::span<const std::string_view> pass_names) {
  if (!gpu_timing) return std::nullopt;
  const uint64_t n = pass_names.size();
  GpuPassTimer timer;
  WGPUQuerySetDescriptor qs{};
  qs.label = to_view("quorvane.gpu.timing.query_set");
  qs.type = QueryType::Timestamp;
  qs.count = static_cast<uint32_t>(2 * n);
  timer.query_set = QuerySetHandle(api().DeviceCreateQuerySet(device, &qs));
  // Two 8-byte timestamps per pass make 16 bytes, so 3 passes need 48. Two buffers are needed
  // because WebGPU lets MapRead be combined only with CopyDst, which rules out mapping the resolve
  // target itself.
  timer.resolve = timing_buffer(device, "quorvane.gpu.timing.resolve", 16 * n,
                                BufferUsage::QueryResolve | BufferUsage::CopySrc);
  timer.readback = timing_buffer(device, "quorvane.gpu.timing.readback", 16 * n,
                                 BufferUsage::MapRead | BufferUsage::CopyDst);
  timer.pass_names.assign(pass_names.begin(), pass_names.end());
  timer.pipeline = std::string(pipeline);
  return timer;
}

// Record this after the last timed pass and before the encoder is finished. The resolve has to
// precede the copy, which otherwise would carry stale bytes into the readback buffer.
void resolve_gpu_pass_timer(const GpuPassTimer& timer, WGPUCommandEncoder encoder) {
  const uint32_t queries = static_cast<uint32_t>(2 * timer.pass_names.size());
  api().CommandEncoderResolveQuerySet(encoder, timer.query_set.get(), 0, queries,
                                      timer.resolve.get(), 0);
  api().CommandEncoderCopyBufferToBuffer(encoder, timer.resolve.get(), 0, timer.readback.get(), 0,
                                         16 * timer.pass_names.size());
}

// Call it after submitting the encoder: WebGPU rejects a submission that uses a buffer with a
// mapping pending.
void finish_gpu_pass_timer(GpuPassTimer timer, const GpuContext& context) {
  // 1. Let the callbacks of earlier readbacks run, without waiting.
  api().InstanceProcessEvents(context.instance.get());
  // 2. At most 16 readbacks in flight; beyond that the timer is dropped unread.
  uint32_t pending = pending_timing_readbacks.load();
  // A failed exchange reloads pending, so the limit is tested again with the fresh count and holds
  // across threads. At 15 the slot is taken and the count becomes 16; at 16 the function returns.
  do {
    if (pending >= kMaxPendingTimingReadbacks) return;
  } while (!pending_timing_readbacks.compare_exchange_weak(pending, pending + 1));
  // 3. WebGPU resolves timestamps in nanoseconds, so the queue's period is 1 ns per tick.
  auto record = std::make_unique<TimingReadback>();
  // The size is read before the names are moved out of the timer on the next line.
  record->size = 16 * timer.pass_names.size();
  record->pass_names = std::move(timer.pass_names);
  record->readback = std::move(timer.readback);
  record->pipeline = std::move(timer.pipeline);
  record->period_ns = 1.0;
  // 4. The mapping completes during some later poll of the device.
  WGPUBufferMapCallbackInfo info{};
  // The callback can run inside InstanceProcessEvents, so a result is often logged by the call at
  // the top of a later finish_gpu_pass_timer.
  info.mode = CallbackMode::AllowProcessEvents;
  info.callback = report_gpu_pass_timings;
  // The handle and size are copied out first, because release() leaves record null.
  WGPUBuffer buffer = record->readback.get();
  const size_t size = static_cast<size_t>(record->size);
  info.userdata1 = record.release();
  api().BufferMapAsync(buffer, MapMode::Read, 0, size, info);
}

// Turns raw timestamps into milliseconds in pass order. The result can be shorter than pass_names,
// so match entries by name, not by index.
std::vector<GpuPassDuration> gpu_pass_durations(std::span<const uint8_t> resolved,
                                                std::span<const std::string> pass_names,
                                                double period_ns) {
  const size_t stamps = resolved.size() / 8;
  auto stamp = [&](size_t i) {
    uint64_t v = 0;
    std::memcpy(&v, resolved.data() + 8 * i, 8);  // little-endian, as on every supported CPU
    return v;
  };
  std::vector<GpuPassDuration> out;
  for (size_t i = 0; i < pass_names.size(); ++i) {
    // Stops at the first pass without both stamps: 40 bytes hold 5 stamps, so passes 0 and 1 are
    // reported and pass 2, which needs stamp 5, is not.
    if (2 * i + 1 >= stamps) break;
    const uint64_t begin = stamp(2 * i);
    const uint64_t end = stamp(2 * i + 1);
    // The subtraction is unsigned, so an end before its begin would wrap to a huge duration; that
    // pass is left out and the rest continue.
    if (end < begin) continue;
    // Stamps 1000000 and 3500000 with a period of 1 ns give 2500000 ns, or 2.5 ms.
    out.push_back({pass_names[i], static_cast<double>(end - begin) * period_ns / 1000000.0});
  }
  return out;
}

// Writes one log entry for each pass, so an empty list logs nothing.
void log_gpu_pass_timings(std::string_view pipeline, std::span<const GpuPassDuration> durations) {
  for (const auto& d : durations) {
    gpu_log(GpuLogLevel::Info, "quorvane::gpu::timing", "gpu pass timing",
            {{"pipeline", std::string(pipeline)},
             {"pass", d.pass},
             {"duration_ms", {}, false, d.duration_ms}});
  }
}

}  // namespace quorvane::gpu
