/*
 * Moves layer frames between CPU bytes and GPU buffers. A readback copies the layer buffer into a
 * mappable staging buffer, submits the copy, waits for the mapping and then returns the staging
 * buffer to a process-wide pool keyed by size. The strict readback reports its failures to the
 * caller, while the download variant logs them and may answer with a zero frame unless the pixels
 * are for an export. The frame helpers choose between passing data through and transferring it by
 * looking at the frame's residency.
 */
#include "gpu/layer/layer_buffer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "gpu/context/readback.h"
#include "gpu/gpu_log.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

constexpr std::string_view kTarget = "quorvane::gpu";
// 2^62 pixels at four bytes each make 2^64 bytes, the first count that no longer fits in 64 bits.
// Any pixel count below this can be multiplied by 4 without wrapping.
constexpr uint64_t kOverflowPixels = uint64_t{1} << 62;
// The operation name under which the buffer readback words its device-loss causes
// ("device lost before layer-buffer readback").
constexpr std::string_view kOperation = "layer-buffer";

// `idle` is keyed by exact byte size and touched only under the mutex. `created` is atomic, so it
// can be raised and read without the lock.
struct StagingPool {
  std::mutex mutex;
  std::map<uint64_t, std::vector<BufferHandle>> idle;
  std::atomic<uint64_t> created{0};
};

// Kept per thread, so an export rendering on one thread does not change how previews on other
// threads treat a failed readback.
thread_local FrameUse t_frame_use = FrameUse::preview;

StagingPool& staging_pool() {
  // Because it is never destroyed, the pooled handles are not released during static destruction,
  // when other globals they depend on may already be gone.
  static auto* pool = new StagingPool();  // lives until the process ends
  return *pool;
}

std::string adapter_backend(const GpuContext& context) {
  return context.adapter_info.name + " " +
         std::string(gpu_backend_name(context.adapter_info.backend));
}

void log_readback_event(const GpuContext& context, GpuLogLevel level, std::string_view message,
                        std::string_view error, uint32_t width, uint32_t height,
                        uint64_t byte_count) {
  gpu_log(level, kTarget, message,
          {{"error", std::string(error), true},
           {"width", std::to_string(width)},
           {"height", std::to_string(height)},
           {"buffer_size", std::to_string(byte_count)},
           {"adapter", context.adapter_info.name, true},
           {"backend", std::string(gpu_backend_name(context.adapter_info.backend))},
           {"device_type", std::string(gpu_device_type_name(context.adapter_info.device_type))}});
}

// Steps 6 to 11 of the readback through the GPU layer's buffer readback (its device-loss
// checks, bounded wait and one-shot mapping channel), with the causes worded as this
// readback reports them.
std::expected<Bytes, std::string> map_staging(const GpuContext& context, WGPUBuffer staging,
                                              uint64_t bytes) {
  auto read = read_back_gpu_buffer(context, staging, bytes, kOperation);
  if (read) return read;
  std::string cause = std::move(read.error());
  const std::pair<std::string_view, std::string_view> rewords[] = {
      {"device poll failed while waiting for layer-buffer", "device poll failed while waiting for readback"},
      {"map_async sender dropped before layer-buffer completed",
       "map_async sender dropped before readback completed"},
      {"map failed during layer-buffer", "map failed"}};
  for (auto [from, to] : rewords) {
    // Only the leading phrase is swapped and whatever follows is kept: "map failed during
    // layer-buffer: reason" becomes "map failed: reason". A cause that matches no prefix passes
    // through unchanged.
    if (cause.starts_with(from)) cause.replace(0, from.size(), to);
  }
  return std::unexpected(std::move(cause));
}

// The zero frame of a failed preview readback. It is made only when it could stand for a
// frame on this device: a frame larger than the device's largest buffer never came from
// the GPU, and allocating it could end the process.
std::expected<Bytes, std::string> zero_frame(const GpuContext& context, uint32_t width,
                                             uint32_t height, std::string_view error) {
  const uint64_t n = uint64_t{width} * height;
  const uint64_t limit = context.limits().maxBufferSize;
  // The pixel count is tested first, so `n * 4` is evaluated only when it cannot wrap. A 4096x4096
  // frame needs 67,108,864 bytes and passes when the device's limit is at least that.
  if (n >= kOverflowPixels || n * 4 > limit) {
    return std::unexpected(fmt::format(
        "GPU readback fallback frame of {}x{} exceeds the largest GPU buffer ({} bytes): {}",
        width, height, limit, error));
  }
  try {
    return Bytes(static_cast<size_t>(n * 4), 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format(
        "GPU readback fallback frame of {}x{} could not be allocated: {}", width, height, error));
  }
}

}  // namespace

// The move-only handle sits behind a shared pointer, so copies of a LayerBuffer refer to the same
// GPU buffer, which the handle releases when the last copy goes.
LayerBuffer::LayerBuffer(BufferHandle buffer, uint64_t size)
    : handle_(std::make_shared<BufferHandle>(std::move(buffer))), size_(size) {}

std::string_view frame_residency_name(FrameResidency residency) {
  return residency == FrameResidency::gpu_resident ? "gpuResident" : "cpuBytes";
}

LayerBuffer upload_layer_buffer(const GpuContext& context, std::span<const uint8_t> bytes) {
  // WebGPU does not allow a zero-sized buffer binding, so empty input still gets a real buffer of
  // 4 bytes, and the recorded size is 4 rather than 0.
  if (bytes.empty()) {
    return LayerBuffer(make_gpu_buffer(context, 4, kLayerUsage, "quorvane.gpu.layer_buffer.empty"),
                       4);
  }
  return LayerBuffer(make_gpu_buffer_with(context, bytes, kLayerUsage,
                                          "quorvane.gpu.layer_buffer.uploaded"),
                     bytes.size());
}

LayerBuffer create_layer_scratch_buffer(const GpuContext& context, uint32_t width,
                                        uint32_t height, std::string_view label) {
  const uint64_t size = frame_buffer_size(width, height);
  return LayerBuffer(make_gpu_buffer(context, size, kLayerUsage, label), size);
}

std::expected<Bytes, std::string> read_back_layer_buffer(const GpuContext& context,
                                                         const LayerBuffer& buffer,
                                                         uint64_t bytes_available, uint32_t width,
                                                         uint32_t height) {
  const uint64_t n = uint64_t{width} * height;
  if (n == 0) return Bytes{};
  if (n >= kOverflowPixels) {
    return std::unexpected(fmt::format(
        "GPU readback dimensions overflow byte size calculation: {}x{}", width, height));
  }
  const uint64_t bytes = n * 4;
  if (bytes_available < bytes) {
    return std::unexpected(
        fmt::format("GPU readback buffer too small for {}x{}: {} bytes available, {} bytes "
                    "required",
                    width, height, bytes_available, bytes));
  }
  // The staging buffer has exactly `bytes` bytes, the same number it is filed under when it goes
  // back to the pool below.
  BufferHandle staging = take_readback_staging(context, bytes);
  {
    CommandEncoderHandle encoder = make_encoder(context, "quorvane.gpu.layer_buffer.download.enc");
    api().CommandEncoderCopyBufferToBuffer(encoder.get(), buffer.get(), 0, staging.get(), 0,
                                           bytes);
    // The copy must be submitted before the staging buffer is mapped, or the mapping would not
    // wait for it and could show old contents. Any pass that writes `buffer` has to be submitted
    // earlier still.
    submit_encoder(context, std::move(encoder));
  }
  auto mapped = map_staging(context, staging.get(), bytes);
  if (!mapped) {
    // The staging buffer is released here, not returned to the pool.
    log_readback_event(context, GpuLogLevel::Warn, "GPU readback failed", mapped.error(), width,
                       height, bytes);
    return std::unexpected(fmt::format("GPU readback failed for {}x{} ({} bytes) on {}: {}", width,
                                       height, bytes, adapter_backend(context), mapped.error()));
  }
  // Reached only after the pixels are in `mapped`: once returned, the buffer can be taken by
  // another thread at once and overwritten.
  return_readback_staging(bytes, std::move(staging));
  return mapped;
}

// Reports the failure twice, as an Error event and as a forwarded diagnostic. When the mapping
// itself failed, the strict readback has already logged a Warn event, so one failure can leave
// both levels in the log; a frame refused by the size checks leaves only the Error.
void log_layer_readback_fallback(const GpuContext& context, uint32_t width, uint32_t height,
                                 uint64_t byte_count, std::string_view error) {
  log_readback_event(context, GpuLogLevel::Error, "GPU readback fallback used", error, width,
                     height, byte_count);
  forward_gpu_diagnostic("quorvane::gpu::readback",
                         fmt::format("GPU readback failed for {}x{} on {}: {}", width, height,
                                     adapter_backend(context), error));
}

FrameUse thread_frame_use() {
  return t_frame_use;
}

FrameUse set_thread_frame_use(FrameUse use) {
  return std::exchange(t_frame_use, use);
}

std::expected<Bytes, std::string> download_layer_buffer(const GpuContext& context,
                                                        const LayerBuffer& buffer,
                                                        uint64_t bytes_available, uint32_t width,
                                                        uint32_t height, FrameUse use) {
  auto read = read_back_layer_buffer(context, buffer, bytes_available, width, height);
  if (read) return read;
  const uint64_t n = std::min<uint64_t>(uint64_t{width} * height, kOverflowPixels);
  log_layer_readback_fallback(context, width, height, n * 4, read.error());
  // Either source is enough to forbid the zero frame. A call that passes `preview` while its
  // thread renders for an export still gets the error.
  if (use == FrameUse::export_frame || t_frame_use == FrameUse::export_frame) return read;
  return zero_frame(context, width, height, read.error());
}

// Reuses an idle buffer of exactly this size or creates one; a larger idle buffer is not
// considered. The lock covers only the pool lookup, so creating a buffer does not hold up other
// threads, and two threads that miss together each create their own.
BufferHandle take_readback_staging(const GpuContext& context, uint64_t size) {
  StagingPool& pool = staging_pool();
  {
    std::lock_guard lock(pool.mutex);
    auto it = pool.idle.find(size);
    if (it != pool.idle.end() && !it->second.empty()) {
      // The handle is moved out before the pop, so pop_back destroys an empty handle and releases
      // nothing.
      BufferHandle last = std::move(it->second.back());
      it->second.pop_back();
      return last;
    }
  }
  pool.created.fetch_add(1);
  return make_gpu_buffer(context, size, BufferUsage::MapRead | BufferUsage::CopyDst,
                         "quorvane.gpu.layer_buffer.download.staging");
}

// `size` must be the size the buffer was created with. It is the key for later lookups, so a
// buffer filed under a larger number would be handed to a copy that does not fit in it.
void return_readback_staging(uint64_t size, BufferHandle staging) {
  StagingPool& pool = staging_pool();
  std::lock_guard lock(pool.mutex);
  auto& list = pool.idle[size];
  if (list.size() >= kMaxIdleStagingPerSize) return;  // released as `staging` goes
  list.push_back(std::move(staging));
}

size_t readback_staging_idle(uint64_t size) {
  StagingPool& pool = staging_pool();
  std::lock_guard lock(pool.mutex);
  auto it = pool.idle.find(size);
  // Looking up with find instead of indexing keeps a query for an unknown size from adding an
  // empty list to the pool.
  return it == pool.idle.end() ? 0 : it->second.size();
}

uint64_t readback_staging_created() { return staging_pool().created.load(); }

// Takes over the shared pointer without copying pixels. `buffer` is not filled in, so readers have
// to look at `residency` before choosing which member to use.
LayerFrame layer_frame_from_cpu_pixels(SharedBytes bytes, uint32_t width, uint32_t height) {
  LayerFrame f;
  f.residency = FrameResidency::cpu_bytes;
  f.width = width;
  f.height = height;
  f.bytes = std::move(bytes);
  return f;
}

LayerFrame layer_frame_from_buffer(LayerBuffer buffer, uint32_t width, uint32_t height) {
  LayerFrame f;
  f.residency = FrameResidency::gpu_resident;
  f.width = width;
  f.height = height;
  f.buffer = std::move(buffer);
  return f;
}

// A resident frame returns another reference to its existing buffer, so writes through either are
// seen by both. A CPU frame is uploaded anew on every call, and one with null bytes is treated as
// empty and gets the 4-byte buffer.
LayerBuffer ensure_gpu_resident(const LayerFrame& frame, const GpuContext& context) {
  if (frame.residency == FrameResidency::gpu_resident) return frame.buffer;
  static const Bytes kNone;
  return upload_layer_buffer(context, frame.bytes ? *frame.bytes : kNone);
}

// A CPU frame hands back its own shared pointer, even when that is null, without touching the GPU.
// A resident frame goes through the strict readback, so a failure is an error whatever the
// thread's frame use is.
std::expected<SharedBytes, std::string> ensure_cpu_bytes(const LayerFrame& frame,
                                                         const GpuContext& context) {
  if (frame.residency == FrameResidency::cpu_bytes) return frame.bytes;
  auto read =
      read_back_layer_buffer(context, frame.buffer, frame.buffer.size(), frame.width, frame.height);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::make_shared<const Bytes>(std::move(*read));
}

// Differs from ensure_cpu_bytes only for resident frames: the download variant may return a zero
// frame as a success, so for a preview a result does not prove that the readback worked.
std::expected<SharedBytes, std::string> frame_into_cpu_bytes(const LayerFrame& frame,
                                                             const GpuContext& context,
                                                             FrameUse use) {
  if (frame.residency == FrameResidency::cpu_bytes) return frame.bytes;
  auto read = download_layer_buffer(context, frame.buffer, frame.buffer.size(), frame.width,
                                    frame.height, use);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::make_shared<const Bytes>(std::move(*read));
}

}  // namespace quorvane::gpu
