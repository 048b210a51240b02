/*
 * Turns a parameter block and pixel buffers into a GPU output buffer by way of a compute pass.
 * build_pass_pipeline produces the layout and pipeline, and run_standalone_pass then allocates the
 * output, uploads the block, binds, records and submits, returning the buffer while the GPU may
 * still be working on it. The smaller helpers serve callers that put several passes into one
 * encoder, where no work reaches the queue until submit_encoder. The size checks are separate
 * calls that need only the device limits. The one piece of mutable state here is the last dispatch
 * shape, kept per thread.
 */
#include "gpu/layer/pass_support.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu/shader_compose.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {
// Passes recorded on another thread do not disturb this value; it reads {0, 0} until this thread
// records a pass.
thread_local DispatchShape t_last_dispatch;
constexpr std::string_view kPackedRgba =
#include "gpu/layer/packed_rgba.wgsl.inc"
    ;
}  // namespace

std::string with_packed_rgba(std::string_view name, std::string_view body) {
  const ShaderFragment fragment{"packed-rgba", kPackedRgba};
  // One fragment cannot repeat, so the composition always succeeds.
  return *compose_shader_source(name, std::span(&fragment, 1), body);
}

// Widening the first factor makes the whole product 64-bit: 65536 x 65536 gives 17179869184, where
// 32-bit arithmetic would wrap to 0. An empty frame gives 4.
uint64_t frame_buffer_size(uint32_t width, uint32_t height) {
  return std::max<uint64_t>(uint64_t{width} * height * 4, 4);
}

// 1080 gives 67 full groups plus one for the remaining 8 rows, so 68. Testing the remainder avoids
// n + 15, which would wrap near the top of the range.
uint32_t workgroups_16(uint32_t n) { return n / 16 + (n % 16 != 0 ? 1 : 0); }

BufferHandle make_gpu_buffer(const GpuContext& context, uint64_t size, WGPUFlags usage,
                             std::string_view label) {
  WGPUBufferDescriptor desc{};
  desc.label = to_view(label);
  desc.usage = usage;
  // A zero-sized buffer cannot be bound, so an empty request still gets one word.
  desc.size = std::max<uint64_t>(size, 4);
  return BufferHandle(api().DeviceCreateBuffer(context.device.get(), &desc));
}

BufferHandle make_gpu_buffer_with(const GpuContext& context, std::span<const uint8_t> bytes,
                                  WGPUFlags usage, std::string_view label) {
  // Queue writes move whole words; a length that is not a multiple of 4 is padded with zeros.
  const uint64_t padded = (bytes.size() + 3) / 4 * 4;
  // CopyDst is added whatever the caller asked for, because QueueWriteBuffer requires it on its
  // target. Five bytes of input give a buffer of 8.
  BufferHandle buffer = make_gpu_buffer(context, padded, usage | BufferUsage::CopyDst, label);
  if (bytes.empty()) return buffer;
  if (padded == bytes.size()) {
    api().QueueWriteBuffer(context.queue.get(), buffer.get(), 0, bytes.data(), bytes.size());
  } else {
    // Writing the padded length straight from the caller's span would read past its end, hence the
    // zero-filled copy. The queue takes its own copy of the data during the call, so this vector
    // may go out of scope right after.
    std::vector<uint8_t> copy(padded, 0);
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    api().QueueWriteBuffer(context.queue.get(), buffer.get(), 0, copy.data(), copy.size());
  }
  return buffer;
}

namespace {

// The descriptor points into `entries`, so the vector has to stay alive and unchanged until the
// create call returns.
BindGroupHandle bind_entries(const GpuContext& context, WGPUBindGroupLayout layout,
                             std::string_view label, std::vector<WGPUBindGroupEntry>& entries) {
  WGPUBindGroupDescriptor desc{};
  desc.label = to_view(label);
  desc.layout = layout;
  desc.entryCount = entries.size();
  desc.entries = entries.data();
  return BindGroupHandle(api().DeviceCreateBindGroup(context.device.get(), &desc));
}

WGPUBindGroupEntry whole_buffer_entry(uint32_t binding, WGPUBuffer buffer) {
  WGPUBindGroupEntry e{};
  e.binding = binding;
  e.buffer = buffer;
  e.offset = 0;
  e.size = WGPU_WHOLE_SIZE;
  return e;
}

}  // namespace

BindGroupHandle bind_buffers_at(const GpuContext& context, WGPUBindGroupLayout layout,
                                std::string_view label, std::initializer_list<BufferAt> buffers) {
  std::vector<WGPUBindGroupEntry> entries;
  entries.reserve(buffers.size());
  for (const BufferAt& b : buffers) entries.push_back(whole_buffer_entry(b.binding, b.buffer));
  return bind_entries(context, layout, label, entries);
}

BindGroupHandle bind_buffers(const GpuContext& context, WGPUBindGroupLayout layout,
                             std::string_view label, std::span<const WGPUBuffer> buffers) {
  std::vector<WGPUBindGroupEntry> entries;
  entries.reserve(buffers.size());
  uint32_t k = 0;
  // The position in the span is the binding number, so the order of `buffers` must match the order
  // of the layout's entries.
  for (WGPUBuffer b : buffers) entries.push_back(whole_buffer_entry(k++, b));
  return bind_entries(context, layout, label, entries);
}

CommandEncoderHandle make_encoder(const GpuContext& context, std::string_view label) {
  WGPUCommandEncoderDescriptor desc{};
  desc.label = to_view(label);
  return CommandEncoderHandle(api().DeviceCreateCommandEncoder(context.device.get(), &desc));
}

// Takes ownership because a finished encoder cannot record again. Returns without waiting for the
// GPU.
void submit_encoder(const GpuContext& context, CommandEncoderHandle encoder) {
  WGPUCommandBufferDescriptor desc{};
  CommandBufferHandle commands(api().CommandEncoderFinish(encoder.get(), &desc));
  const WGPUCommandBuffer raw = commands.get();
  api().QueueSubmit(context.queue.get(), 1, &raw);
}

void record_compute_pass(WGPUCommandEncoder encoder, std::string_view label,
                         WGPUComputePipeline pipeline, WGPUBindGroup bind_group,
                         uint32_t groups_x, uint32_t groups_y,
                         const WGPUPassTimestampWrites* timestamps) {
  WGPUComputePassDescriptor desc{};
  desc.label = to_view(label);
  desc.timestampWrites = timestamps;
  ComputePassHandle pass(api().CommandEncoderBeginComputePass(encoder, &desc));
  api().ComputePassEncoderSetPipeline(pass.get(), pipeline);
  api().ComputePassEncoderSetBindGroup(pass.get(), 0, bind_group, 0, nullptr);
  // With an empty dispatch the pass is still begun and ended, so any timestamps are still written.
  if (groups_x != 0 && groups_y != 0) {
    api().ComputePassEncoderDispatchWorkgroups(pass.get(), groups_x, groups_y, 1);
  }
  api().ComputePassEncoderEnd(pass.get());
  // Stored even when the dispatch was skipped, so an empty frame shows up as a shape with a zero
  // in it.
  t_last_dispatch = {groups_x, groups_y};
}

DispatchShape last_dispatch_shape() { return t_last_dispatch; }

std::expected<PassPipeline, std::string> build_pass_pipeline(const GpuContext& context,
                                                            std::string_view stem,
                                                            std::string_view wgsl,
                                                            std::string_view entry,
                                                            std::span<const BindingKind> bindings) {
  PassPipeline out;
  PipelineGroupBuilder builder(context, stem);
  auto module = builder.module("shader", with_packed_rgba(stem, wgsl));
  std::vector<LayoutEntry> entries;
  // Binding numbers come from list positions, the same numbering bind_buffers uses.
  for (uint32_t i = 0; i < bindings.size(); ++i) entries.push_back({i, bindings[i]});
  out.layout = builder.bind_group_layout("bgl", entries);
  // The single layout becomes group 0, the index record_compute_pass sets.
  const WGPUBindGroupLayout layouts[] = {out.layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  out.pipeline = builder.compute_pipeline("pipeline", layout, module, entry);
  // The builder's steps are not checked one by one; an error from any of them is looked for here,
  // before the pipeline is handed out.
  if (auto done = builder.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

LayerBuffer run_standalone_pass(const GpuContext& context, const PassPipeline& record,
                                std::string_view stem, std::span<const uint8_t> block,
                                std::initializer_list<WGPUBuffer> inputs, uint32_t out_width,
                                uint32_t out_height) {
  const uint64_t size = frame_buffer_size(out_width, out_height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(stem, "out")), size);
  BufferHandle params = make_gpu_buffer_with(context, block, kUniformUsage, gpu_label(stem, "params"));
  std::vector<WGPUBuffer> buffers{params.get()};
  buffers.insert(buffers.end(), inputs.begin(), inputs.end());
  // The output follows the inputs, so its binding is the input count plus one: 2 for one input, as
  // in kFramePassBindings. `params` and the bind group are released on return, which is fine
  // because submitted work keeps its resources alive.
  buffers.push_back(out.get());
  BindGroupHandle bg = bind_buffers(context, record.layout.get(), gpu_label(stem, "bg"), buffers);
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(stem, "enc"));
  record_compute_pass(encoder.get(), gpu_label(stem, "pass"), record.pipeline.get(), bg.get(),
                      workgroups_16(out_width), workgroups_16(out_height));
  submit_encoder(context, std::move(encoder));
  return out;
}

namespace {

std::expected<void, std::string> binding_fits(std::string_view name, std::string_view what,
                                              uint32_t width, uint32_t height,
                                              uint32_t bytes_per_pixel, uint64_t limit) {
  // Three 32-bit factors can need 96 bits, so 64 would not be enough. For a limit of 134217728, a
  // 7680 x 4320 frame at 4 bytes a pixel (132710400) fits, while 16 bytes a pixel (530841600) is
  // refused. A size equal to the limit passes.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(width) * height * bytes_per_pixel;
  if (bytes <= limit) return {};
  return std::unexpected(
      std::string(name) + ": " + std::string(what) + " of " + std::to_string(width) + "x" +
      std::to_string(height) + " (" + std::to_string(static_cast<uint64_t>(bytes)) +
      " bytes) exceeds the GPU's largest storage binding (" + std::to_string(limit) + " bytes)");
}

}  // namespace

// Uses the same 4 bytes a pixel as frame_buffer_size. Call it before run_standalone_pass, which
// allocates without checking.
std::expected<void, std::string> check_frame_binding(const GpuContext& context,
                                                     std::string_view name, uint32_t width,
                                                     uint32_t height) {
  return binding_fits(name, "frame", width, height, 4,
                      context.limits().maxStorageBufferBindingSize);
}

uint64_t largest_storage_binding(const GpuContext& context) {
  const auto limits = context.limits();
  return std::min<uint64_t>(limits.maxStorageBufferBindingSize, limits.maxBufferSize);
}

std::expected<void, std::string> check_working_binding(const GpuContext& context,
                                                       std::string_view name, uint32_t width,
                                                       uint32_t height, uint32_t bytes_per_pixel) {
  return binding_fits(name, "working buffer", width, height, bytes_per_pixel,
                      largest_storage_binding(context));
}

// Returns an owning string. Passing it directly as a string_view argument works for that call, but
// a view stored beyond the statement would dangle.
std::string gpu_label(std::string_view stem, std::string_view object) {
  std::string out = "quorvane.gpu.";
  out.append(stem).append(".").append(object);
  return out;
}

}  // namespace quorvane::gpu
