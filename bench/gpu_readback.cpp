// deps: qv_gpu
// GPU start-up and readback on the machine's Vulkan driver (Mesa's lavapipe from
// scripts/setup when no other driver is chosen): the time to build the context and the
// pipeline registry that a user waits for, and reading a frame back from the device.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench_support.h"
#include "gpu/context/gpu_context.h"
#include "gpu/context/readback.h"
#include "gpu/pipeline_registry.h"

namespace {

using namespace quorvane::gpu;

// The software Vulkan driver in build/lavapipe unless the caller chose one.
const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

void BM_ContextAndRegistryBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto context = init_gpu_context();
    if (!context) {
      state.SkipWithError(context.error().c_str());
      return;
    }
    auto registry = build_pipeline_registry_from(**context, effect_group_table());
    benchmark::DoNotOptimize(registry);
  }
}
BENCHMARK(BM_ContextAndRegistryBuild)->Unit(benchmark::kMillisecond);

// Copies an RGBA8 frame of width x height into a staging buffer and reads it back.
void BM_ReadbackFrame(benchmark::State& state) {
  auto outcome = shared_gpu_context();
  if (!outcome) {
    state.SkipWithError(outcome.error().c_str());
    return;
  }
  const GpuContext& ctx = **outcome;
  using namespace wgpu;
  const uint64_t bytes = static_cast<uint64_t>(state.range(0)) * state.range(1) * 4;
  WGPUBufferDescriptor src_desc{};
  src_desc.label = to_view("quorvane.gpu.bench.out");
  src_desc.size = bytes;
  src_desc.usage = BufferUsage::CopySrc | BufferUsage::CopyDst;
  BufferHandle src(api().DeviceCreateBuffer(ctx.device.get(), &src_desc));
  std::vector<uint8_t> frame(bytes, 0x7f);
  api().QueueWriteBuffer(ctx.queue.get(), src.get(), 0, frame.data(), frame.size());
  WGPUBufferDescriptor staging_desc{};
  staging_desc.label = to_view("quorvane.gpu.bench.staging");
  staging_desc.size = bytes;
  staging_desc.usage = BufferUsage::MapRead | BufferUsage::CopyDst;
  BufferHandle staging(api().DeviceCreateBuffer(ctx.device.get(), &staging_desc));
  for (auto _ : state) {
    WGPUCommandEncoderDescriptor enc_desc{};
    CommandEncoderHandle enc(api().DeviceCreateCommandEncoder(ctx.device.get(), &enc_desc));
    api().CommandEncoderCopyBufferToBuffer(enc.get(), src.get(), 0, staging.get(), 0, bytes);
    WGPUCommandBufferDescriptor cb_desc{};
    CommandBufferHandle commands(api().CommandEncoderFinish(enc.get(), &cb_desc));
    WGPUCommandBuffer list[] = {commands.get()};
    api().QueueSubmit(ctx.queue.get(), 1, list);
    auto read = read_back_gpu_buffer(ctx, staging.get(), bytes, "bench.readback");
    if (!read) {
      state.SkipWithError(read.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(read->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadbackFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace
