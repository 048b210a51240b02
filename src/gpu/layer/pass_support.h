// The shape every GPU effect pass shares: its output, parameter block and bind group, the
// compute pass recorded into an encoder, and the standalone submission.
//
// Labels are the product word, `gpu`, the pass's stem and the object joined by dots
// (`quorvane.gpu.cross_hatching.out`). Bindings are 0 the parameter block, 1 the input
// pixels, 2 the output pixels and extra buffers from 3, each bound whole from offset 0.
// Programs run 16 x 16 workgroups, one invocation per pixel; the dispatch is
// (ceil(W / 16), ceil(H / 16), 1), empty when W or H is 0. Nothing here waits for the GPU:
// the queue runs submissions in order, so a later pass or readback sees finished results.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <expected>

#include "gpu/context/gpu_context.h"
#include "gpu/handle.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

// The usages of every layer buffer and pass output.
inline constexpr wgpu::WGPUFlags kLayerUsage =
    wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopyDst | wgpu::BufferUsage::CopySrc;
inline constexpr wgpu::WGPUFlags kUniformUsage =
    wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst;
inline constexpr wgpu::WGPUFlags kReadOnlyDataUsage =
    wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopyDst;

// max(W * H * 4, 4): the product taken in 64 bits.
uint64_t frame_buffer_size(uint32_t width, uint32_t height);
// ceil(n / 16).
uint32_t workgroups_16(uint32_t n);

// A buffer of `size` bytes (at least 4), not mapped.
BufferHandle make_gpu_buffer(const GpuContext& context, uint64_t size, wgpu::WGPUFlags usage,
                             std::string_view label);
// A buffer holding `bytes` from its creation (written on the queue before any later work).
BufferHandle make_gpu_buffer_with(const GpuContext& context, std::span<const uint8_t> bytes,
                                  wgpu::WGPUFlags usage, std::string_view label);
template <class Block>
BufferHandle make_uniform(const GpuContext& context, const Block& block, std::string_view label) {
  return make_gpu_buffer_with(
      context, std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(Block)), kUniformUsage,
      label);
}
template <class T>
BufferHandle make_storage_with(const GpuContext& context, std::span<const T> values,
                               std::string_view label) {
  return make_gpu_buffer_with(
      context,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(values.data()), values.size_bytes()),
      kReadOnlyDataUsage, label);
}

// A bind group of whole buffers bound at 0, 1, 2 ... in order.
BindGroupHandle bind_buffers(const GpuContext& context, wgpu::WGPUBindGroupLayout layout,
                             std::string_view label, std::span<const wgpu::WGPUBuffer> buffers);
inline BindGroupHandle bind_buffers(const GpuContext& context, wgpu::WGPUBindGroupLayout layout,
                                    std::string_view label,
                                    std::initializer_list<wgpu::WGPUBuffer> buffers) {
  return bind_buffers(context, layout, label,
                      std::span<const wgpu::WGPUBuffer>(buffers.begin(), buffers.size()));
}

// A bind group of whole buffers at the binding numbers given (for layouts that skip numbers).
struct BufferAt {
  uint32_t binding = 0;
  wgpu::WGPUBuffer buffer = nullptr;
};
BindGroupHandle bind_buffers_at(const GpuContext& context, wgpu::WGPUBindGroupLayout layout,
                                std::string_view label, std::initializer_list<BufferAt> buffers);

CommandEncoderHandle make_encoder(const GpuContext& context, std::string_view label);
// Finishes the encoder and submits its one command buffer on the context's queue.
void submit_encoder(const GpuContext& context, CommandEncoderHandle encoder);

// Records one compute pass: pipeline, bind group 0, dispatch; with `timestamps`, the pass
// writes its begin and end timestamps there.
void record_compute_pass(wgpu::WGPUCommandEncoder encoder, std::string_view label,
                         wgpu::WGPUComputePipeline pipeline, wgpu::WGPUBindGroup bind_group,
                         uint32_t groups_x, uint32_t groups_y,
                         const wgpu::WGPUPassTimestampWrites* timestamps = nullptr);

// Counts every dispatch recorded by record_compute_pass (x groups, y groups) for tests of the
// dispatch shape; the last one recorded on this thread.
struct DispatchShape {
  uint32_t x = 0, y = 0;
};
DispatchShape last_dispatch_shape();

// The record of one single-pass program: its pipeline and the layout it was made with.
struct PassPipeline {
  BindGroupLayoutHandle layout;
  ComputePipelineHandle pipeline;
};

// The bindings of a pass over one frame: 0 the block, 1 the input pixels, 2 the output.
inline constexpr BindingKind kFramePassBindings[] = {
    BindingKind::Uniform, BindingKind::ReadStorage, BindingKind::ReadWriteStorage};

// A program body composed behind the "packed-rgba" fragment (`unpack_rgba`, `pack_rgba`).
std::string with_packed_rgba(std::string_view name, std::string_view body);

// A program of one pass under `stem` (`shader`, `bgl`, `pl`, `pipeline`), its bindings
// numbered from 0 in the order given; the device's error when it rejects the program. The
// body is composed behind the "packed-rgba" fragment.
std::expected<PassPipeline, std::string> build_pass_pipeline(const GpuContext& context,
                                                            std::string_view stem,
                                                            std::string_view wgsl,
                                                            std::string_view entry,
                                                            std::span<const BindingKind> bindings);

// The standalone form of a pass: output `<stem>.out` of max(W * H * 4, 4) bytes, the block
// in `<stem>.params`, bind group `<stem>.bg` (0 the block, then `inputs`, last the output),
// encoder `<stem>.enc` and pass `<stem>.pass` over (ceil(W / 16), ceil(H / 16)), submitted.
LayerBuffer run_standalone_pass(const GpuContext& context, const PassPipeline& record,
                                std::string_view stem, std::span<const uint8_t> block,
                                std::initializer_list<wgpu::WGPUBuffer> inputs, uint32_t out_width,
                                uint32_t out_height);
template <class Block>
LayerBuffer run_standalone_pass(const GpuContext& context, const PassPipeline& record,
                                std::string_view stem, const Block& block,
                                std::initializer_list<wgpu::WGPUBuffer> inputs, uint32_t out_width,
                                uint32_t out_height) {
  return run_standalone_pass(context, record, stem,
                             std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(Block)),
                             inputs, out_width, out_height);
}

// A frame larger than the device's largest storage binding cannot be bound as one buffer:
// the runner's error "<name>: frame of WxH (N bytes) exceeds the GPU's largest storage
// binding (M bytes)", so that callers with a CPU path take it instead of reading back a
// frame the device never wrote.
std::expected<void, std::string> check_frame_binding(const GpuContext& context,
                                                     std::string_view name, uint32_t width,
                                                     uint32_t height);

// The largest buffer one storage binding of the device can hold: the smaller of its largest
// storage binding and its largest buffer.
uint64_t largest_storage_binding(const GpuContext& context);

// Whether a pass's pixel-sized working buffer (floats or other wide records a pixel) fits one
// storage binding of the device; a binding above the limit is rejected by the device when the
// bind group is made, and the pass would write nothing. "<name>: working buffer of WxH (N
// bytes) exceeds the GPU's largest storage binding (L bytes)" when W x H x `bytes_per_pixel`
// is larger than the device's largest storage binding or its largest buffer.
std::expected<void, std::string> check_working_binding(const GpuContext& context,
                                                       std::string_view name, uint32_t width,
                                                       uint32_t height, uint32_t bytes_per_pixel);

// "quorvane.gpu." + stem + "." + object.
std::string gpu_label(std::string_view stem, std::string_view object);

}  // namespace quorvane::gpu
