// Helpers for the GPU tests: the shared context (tests skip when the machine has none), a
// log capture, and small buffer utilities.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "logging/log.h"
#include "support/log_capture.h"

namespace quorvane::gpu::testing {

using test_support::CapturedEvent;
using test_support::LogCapture;

// Without a context this records a test failure and returns null. It cannot leave the calling test
// by itself, so callers follow it with ASSERT_TRUE on the pointer.
inline std::shared_ptr<const GpuContext> require_context() {
  auto outcome = shared_gpu_context();
  if (!outcome) ADD_FAILURE() << "no GPU context: " << outcome.error();
  return outcome ? *outcome : nullptr;
}

// A context of its own with GPU pass timing on (the shared context has it off).
inline GpuContextOutcome init_timed_gpu_context() {
  // The switch is needed only while the context is built, which then keeps it in gpu_timing. The
  // variable is removed afterwards, so contexts built later do not get timing by accident.
  setenv("QUORVANE_GPU_TIMING", "1", 1);
  auto outcome = init_gpu_context();
  unsetenv("QUORVANE_GPU_TIMING");
  return outcome;
}

}  // namespace quorvane::gpu::testing

#include "gpu/handle.h"

namespace quorvane::gpu::testing {

// The returned handle owns the buffer. The descriptor starts as zeros, so the buffer is not mapped
// at creation, and WebGPU makes its contents read as zero until something is written.
inline BufferHandle make_buffer(const GpuContext& ctx, uint64_t size, wgpu::WGPUFlags usage,
                                std::string_view label = "quorvane.gpu.test.buffer") {
  wgpu::WGPUBufferDescriptor desc{};
  desc.label = wgpu::to_view(label);
  desc.usage = usage;
  desc.size = size;
  return BufferHandle(wgpu::api().DeviceCreateBuffer(ctx.device.get(), &desc));
}

// The WGSL text travels in a second structure chained to the descriptor, and both are locals that
// only have to live until the call returns. Text that does not compile is not reported here: the
// error goes to the device's callback.
inline ShaderModuleHandle make_module(const GpuContext& ctx, std::string_view wgsl,
                                      std::string_view label = "quorvane.gpu.test.shader") {
  wgpu::WGPUShaderSourceWGSL source{};
  source.chain.sType = wgpu::SType::ShaderSourceWGSL;
  source.code = wgpu::to_view(wgsl);
  wgpu::WGPUShaderModuleDescriptor desc{};
  desc.nextInChain = &source.chain;
  desc.label = wgpu::to_view(label);
  return ShaderModuleHandle(wgpu::api().DeviceCreateShaderModule(ctx.device.get(), &desc));
}

// One storage-in, storage-out compute program on a fresh layout.
struct ComputeKernel {
  // The layout is kept beside the pipeline because record_dispatch makes its bind group from it,
  // and the group must match the layout the pipeline was built with.
  BindGroupLayoutHandle layout;
  ComputePipelineHandle pipeline;
};

// `more_layouts` are the layouts of groups 1, 2, ... after the in-out group 0.
inline ComputeKernel make_in_out_kernel(const GpuContext& ctx, std::string_view wgsl,
                                        std::string_view entry,
                                        std::initializer_list<wgpu::WGPUBindGroupLayout> more_layouts = {}) {
  using namespace wgpu;
  auto module = make_module(ctx, wgsl);
  WGPUBindGroupLayoutEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].visibility = ShaderStage::Compute;
  // The types must agree with the shader: binding 0 is declared as read and binding 1 as
  // read_write, as in kInvertWgsl. A mismatch makes creating the pipeline fail.
  entries[0].buffer.type = BufferBindingType::ReadOnlyStorage;
  entries[1].binding = 1;
  entries[1].visibility = ShaderStage::Compute;
  entries[1].buffer.type = BufferBindingType::Storage;
  WGPUBindGroupLayoutDescriptor bgl{};
  bgl.label = to_view("quorvane.gpu.test.bgl");
  bgl.entryCount = 2;
  bgl.entries = entries;
  ComputeKernel k;
  k.layout = BindGroupLayoutHandle(api().DeviceCreateBindGroupLayout(ctx.device.get(), &bgl));
  // The position in this list is the group number, so the in-out layout has to come first. The
  // extra layouts are borrowed and stay owned by the caller.
  std::vector<WGPUBindGroupLayout> layouts = {k.layout.get()};
  layouts.insert(layouts.end(), more_layouts.begin(), more_layouts.end());
  WGPUPipelineLayoutDescriptor pl{};
  pl.label = to_view("quorvane.gpu.test.pl");
  pl.bindGroupLayoutCount = layouts.size();
  pl.bindGroupLayouts = layouts.data();
  // This handle and the shader module are released when the function returns. The pipeline keeps
  // what it needs from them, so only the bind group layout is handed on.
  PipelineLayoutHandle pipeline_layout(api().DeviceCreatePipelineLayout(ctx.device.get(), &pl));
  WGPUComputePipelineDescriptor cp{};
  cp.label = to_view("quorvane.gpu.test.pipeline");
  cp.layout = pipeline_layout.get();
  cp.compute.module = module.get();
  cp.compute.entryPoint = to_view(entry);
  k.pipeline = ComputePipelineHandle(api().DeviceCreateComputePipeline(ctx.device.get(), &cp));
  return k;
}

// Records one dispatch of `kernel` from `in` to `out` into `encoder`.
inline void record_dispatch(const GpuContext& ctx, wgpu::WGPUCommandEncoder encoder,
                            const ComputeKernel& kernel, wgpu::WGPUBuffer in, wgpu::WGPUBuffer out,
                            uint32_t groups,
                            const wgpu::WGPUPassTimestampWrites* timestamps = nullptr,
                            std::initializer_list<wgpu::WGPUBindGroup> more_groups = {}) {
  using namespace wgpu;
  // Both bindings cover their whole buffer from offset 0. The two buffers must differ, because
  // WebGPU does not allow one buffer to be read-only and writable storage in the same dispatch.
  WGPUBindGroupEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].buffer = in;
  entries[0].size = WGPU_WHOLE_SIZE;
  entries[1].binding = 1;
  entries[1].buffer = out;
  entries[1].size = WGPU_WHOLE_SIZE;
  WGPUBindGroupDescriptor bg{};
  bg.label = to_view("quorvane.gpu.test.bg");
  bg.layout = kernel.layout.get();
  bg.entryCount = 2;
  bg.entries = entries;
  BindGroupHandle group(api().DeviceCreateBindGroup(ctx.device.get(), &bg));
  WGPUComputePassDescriptor pd{};
  pd.label = to_view("quorvane.gpu.test.pass");
  // Null leaves the pass untimed. Otherwise the structure has to stay valid until the pass has
  // begun, which is why callers can pass the address of a local.
  pd.timestampWrites = timestamps;
  ComputePassHandle pass(api().CommandEncoderBeginComputePass(encoder, &pd));
  api().ComputePassEncoderSetPipeline(pass.get(), kernel.pipeline.get());
  api().ComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
  // Group 0 is taken by the in-out pair, so further groups start at 1, in the same order as
  // more_layouts when the kernel was made.
  uint32_t index = 1;
  for (WGPUBindGroup more : more_groups) api().ComputePassEncoderSetBindGroup(pass.get(), index++, more, 0, nullptr);
  // The count is in workgroups, not in items: with a workgroup size of 64, 16 groups run 1024
  // invocations.
  api().ComputePassEncoderDispatchWorkgroups(pass.get(), groups, 1, 1);
  // The pass must be ended before the encoder records anything else or is finished, otherwise the
  // encoder becomes invalid.
  api().ComputePassEncoderEnd(pass.get());
}

// Several dispatches can be recorded into one encoder; nothing runs until it is handed to submit.
inline CommandEncoderHandle make_encoder(const GpuContext& ctx) {
  wgpu::WGPUCommandEncoderDescriptor desc{};
  desc.label = wgpu::to_view("quorvane.gpu.test.enc");
  return CommandEncoderHandle(wgpu::api().DeviceCreateCommandEncoder(ctx.device.get(), &desc));
}

// Takes the encoder by value, because a finished encoder cannot record again; callers have to move
// theirs in.
inline void submit(const GpuContext& ctx, CommandEncoderHandle encoder) {
  wgpu::WGPUCommandBufferDescriptor desc{};
  CommandBufferHandle commands(wgpu::api().CommandEncoderFinish(encoder.get(), &desc));
  wgpu::WGPUCommandBuffer list[] = {commands.get()};
  // Returns once the commands are queued and does not wait for the GPU. Results have to be awaited
  // through a readback or by processing events.
  wgpu::api().QueueSubmit(ctx.queue.get(), 1, list);
}

// Packed RGBA8 inversion of colour, alpha kept.
inline constexpr std::string_view kInvertWgsl = R"(
@group(0) @binding(0) var<storage, read> src: array<u32>;
@group(0) @binding(1) var<storage, read_write> dst: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let i = id.x;
  if (i >= arrayLength(&src)) { return; }
  dst[i] = src[i] ^ 0x00ffffffu;
}
)";

}  // namespace quorvane::gpu::testing
