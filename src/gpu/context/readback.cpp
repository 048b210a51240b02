/*
 * Maps GPU buffers into CPU memory, either to copy results out or to let a caller fill upload
 * data, and bounds how long it waits for the device. Both directions share one helper, which
 * starts the asynchronous mapping, waits for its future and then takes the status that the
 * callback left in a shared slot. The reading and writing functions check sizes before mapping and
 * unmap after use. Several of the error texts carry phrases that the classifier at the end
 * searches for, so texts and classifier must change together. The wait limit and the test hook are
 * process-wide atomics.
 */
#include "gpu/context/readback.h"

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "gpu/gpu_log.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

// Held as a plain nanosecond count so that it fits an atomic integer; 10 s is 10,000,000,000,
// which needs more than 32 bits.
std::atomic<int64_t> g_wait_limit_ns{std::chrono::nanoseconds(std::chrono::seconds(10)).count()};
std::atomic<void (*)()> g_after_wait_hook{nullptr};

// The one-slot channel between the mapping callback and the reader. The callback owns one
// reference, so a callback that runs after the reader gave up still writes into live memory.
struct MapSlot {
  std::mutex mutex;
  // Empty until the callback has run, which lets the reader tell "no answer yet" from a reported
  // failure.
  std::optional<std::pair<WGPUEnum, std::string>> outcome;
};

// `userdata` is the heap-allocated shared pointer that map_range created for this one call, and
// this callback deletes it. The message is stored as an owned string because the reader looks at
// it after the callback has returned.
void map_done(WGPUEnum status, WGPUStringView message, void* userdata, void*) {
  auto* slot = static_cast<std::shared_ptr<MapSlot>*>(userdata);
  {
    std::lock_guard lock((*slot)->mutex);
    (*slot)->outcome.emplace(status, from_view(message));
  }
  // If the reader has already given up, this drops the last reference and destroys the slot, so it
  // must stay outside the lock's scope: otherwise the mutex would be destroyed while still held.
  delete slot;
}

// map_range handles success and cancellation before it asks for a name, so its texts show
// "Aborted" or, for every other status, "Error".
std::string_view map_status_name(WGPUEnum status) {
  switch (status) {
    case MapAsyncStatus::Success:
      return "Success";
    case MapAsyncStatus::CallbackCancelled:
      return "CallbackCancelled";
    case MapAsyncStatus::Aborted:
      return "Aborted";
    default:
      return "Error";
  }
}

}  // namespace

std::chrono::nanoseconds gpu_readback_wait_limit() {
  return std::chrono::nanoseconds(g_wait_limit_ns.load());
}

// Must not be negative, since the count is cast to an unsigned timeout. map_range reads the limit
// once per mapping, so a change does not affect a wait already running.
void set_gpu_readback_wait_limit(std::chrono::nanoseconds limit) {
  g_wait_limit_ns.store(limit.count());
}

void set_gpu_readback_after_wait_hook(void (*hook)()) {
  g_after_wait_hook.store(hook);
}

// Sizes the vector first and lets the span version take its byte count from it; a request for zero
// bytes succeeds without touching the buffer or the device.
std::expected<std::vector<uint8_t>, std::string> read_back_gpu_buffer(const GpuContext& context,
                                                                      WGPUBuffer buffer,
                                                                      uint64_t byte_count,
                                                                      std::string_view operation) {
  if (byte_count == 0) return std::vector<uint8_t>{};
  std::vector<uint8_t> bytes(static_cast<size_t>(byte_count));
  auto read = read_back_gpu_buffer_into(context, buffer, bytes, operation);
  if (!read) return std::unexpected(std::move(read.error()));
  return bytes;
}

namespace {

// Maps the first `map_size` bytes of `buffer` for reading or for writing, waits within the
// readback's limit for the mapping, and answers the mapped range; the caller unmaps it.
std::expected<void*, std::string> map_range(const GpuContext& context, WGPUBuffer buffer,
                                            bool write, uint64_t map_size,
                                            std::string_view operation) {
  // Tested before anything is allocated or started, so this exit has nothing to undo.
  if (gpu_device_lost.load()) {
    return std::unexpected(
        fmt::format("device lost before {} {}", operation, write ? "upload" : "readback"));
  }
  auto slot = std::make_shared<MapSlot>();
  WGPUBufferMapCallbackInfo info{};
  // In this mode the callback runs inside a wait or an event-processing call on the instance.
  // Another thread may be the one making that call, so the slot needs its mutex.
  info.mode = CallbackMode::AllowProcessEvents;
  info.callback = map_done;
  // This second reference belongs to map_done from here on; the local `slot` keeps the outcome
  // readable after the callback has dropped its own.
  info.userdata1 = new std::shared_ptr<MapSlot>(slot);
  const WGPUFuture future = api().BufferMapAsync(buffer, write ? MapMode::Write : MapMode::Read, 0,
                                                 static_cast<size_t>(map_size), info);

  // A bounded wait: a device that never finishes must not hang the render.
  const auto limit = gpu_readback_wait_limit();
  const WGPUEnum waited = wait_gpu_future(context, future, static_cast<uint64_t>(limit.count()));
  if (waited == WaitStatus::TimedOut) {
    // Withdraws the late mapping (its callback then reports it aborted): left pending, it
    // would refuse the next mapping of a buffer the caller keeps, and once the device caught
    // up leave that buffer mapped, so every later frame's copy and readback would fail.
    api().BufferUnmap(buffer);
    return std::unexpected(
        fmt::format("device poll failed while waiting for {}: timed out after {} ms", operation,
                    std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
  }
  if (waited != WaitStatus::Success) {
    return std::unexpected(
        fmt::format("device poll failed while waiting for {}: wait failed", operation));
  }
  // Runs between the wait and the checks below, so a test can change the state they see, for
  // example by setting the device-lost flag.
  if (auto hook = g_after_wait_hook.load()) hook();

  std::optional<std::pair<WGPUEnum, std::string>> outcome;
  {
    std::lock_guard lock(slot->mutex);
    outcome = slot->outcome;
  }
  // A finished wait does not by itself prove that a status was stored; an empty slot is reported
  // in the same way as a cancelled callback.
  if (!outcome || outcome->first == MapAsyncStatus::CallbackCancelled) {
    return std::unexpected(fmt::format("map_async sender dropped before {} completed", operation));
  }
  if (outcome->first != MapAsyncStatus::Success) {
    return std::unexpected(fmt::format("map failed during {}: MapAsyncStatus::{}: {}", operation,
                                       map_status_name(outcome->first), outcome->second));
  }
  // The device may have been lost during the wait. Unlike at the first check, the buffer is mapped
  // by now and has to be unmapped before leaving.
  if (gpu_device_lost.load()) {
    api().BufferUnmap(buffer);
    return std::unexpected(
        fmt::format("device lost before {} mapped range {}", operation, write ? "write" : "read"));
  }
  // A buffer mapped for reading only gives its range as constant memory.
  void* range = write ? api().BufferGetMappedRange(buffer, 0, static_cast<size_t>(map_size))
                      : const_cast<void*>(api().BufferGetConstMappedRange(
                            buffer, 0, static_cast<size_t>(map_size)));
  // The caller unmaps only after a successful return, so a missing range must be unmapped here.
  if (range == nullptr) {
    api().BufferUnmap(buffer);
    return std::unexpected(fmt::format(
        "map failed during {}: MapAsyncStatus::Error: mapped range unavailable", operation));
  }
  return range;
}

}  // namespace

std::expected<void, std::string> read_back_gpu_buffer_into(const GpuContext& context,
                                                           WGPUBuffer buffer,
                                                           std::span<uint8_t> out,
                                                           std::string_view operation) {
  const uint64_t byte_count = out.size();
  if (byte_count == 0) return {};
  const uint64_t buffer_size = api().BufferGetSize(buffer);
  // Compares the exact count, before rounding, so the text names the size the caller asked for.
  if (byte_count > buffer_size) {
    return std::unexpected(fmt::format(
        "readback range for {} is larger than buffer: requested {} bytes, buffer has {} bytes",
        operation, byte_count, buffer_size));
  }
  // WebGPU maps whole 4-byte words; the extra bytes of a rounded range are not copied.
  const uint64_t map_size = std::min<uint64_t>((byte_count + 3) & ~uint64_t{3}, buffer_size);
  // A 5-byte request gives (5 + 3) & ~3 = 8 mapped bytes, or fewer if the buffer itself ends
  // sooner.
  auto mapped = map_range(context, buffer, false, map_size, operation);
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  // Copies out.size() bytes, not map_size, so the rounding bytes cannot run past `out`. The copy
  // must precede the unmap, which invalidates the mapped pointer.
  std::memcpy(out.data(), *mapped, out.size());
  api().BufferUnmap(buffer);
  return {};
}

// `fill` runs synchronously between mapping and unmapping, so it must not keep the span after it
// returns.
std::expected<void, std::string> write_gpu_buffer_mapped(
    const GpuContext& context, WGPUBuffer buffer, uint64_t byte_count, std::string_view operation,
    const std::function<void(std::span<uint8_t>)>& fill) {
  if (byte_count == 0) return {};
  const uint64_t buffer_size = api().BufferGetSize(buffer);
  const uint64_t map_size = (byte_count + 3) & ~uint64_t{3};
  // Here the rounded size itself has to fit, without the cap used for reading: an upload of 5
  // bytes needs a buffer of at least 8.
  if (map_size > buffer_size) {
    return std::unexpected(fmt::format(
        "upload range for {} is larger than buffer: requested {} bytes, buffer has {} bytes",
        operation, byte_count, buffer_size));
  }
  auto mapped = map_range(context, buffer, true, map_size, operation);
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  fill(std::span<uint8_t>(static_cast<uint8_t*>(*mapped), static_cast<size_t>(byte_count)));
  api().BufferUnmap(buffer);
  return {};
}

void log_gpu_readback_fallback(std::string_view operation, std::string_view error) {
  // This opening also matches the classifier's "gpu readback" fragment once lower-cased, so
  // is_gpu_readback_error recognises the forwarded text.
  const std::string text = fmt::format("GPU readback failed in {}: {}", operation, error);
  gpu_log(GpuLogLevel::Error, "quorvane::gpu", "GPU readback fallback used",
          {{"operation", std::string(operation)}, {"error", std::string(error)}});
  forward_gpu_diagnostic("quorvane::gpu::readback", text);
}

// Searches a lower-cased copy, so the fragments must themselves be lower case or they could never
// match. For instance, "Map failed during crop" is recognised through "map failed".
bool is_gpu_readback_error(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::string_view fragments[] = {"gpu readback", kMapErrorTypeName, "map failed",
                                            "device poll", "map_async sender dropped"};
  for (auto f : fragments) {
    if (lower.find(f) != std::string::npos) return true;
  }
  return false;
}

}  // namespace quorvane::gpu
