// deps: qv_effects_glitch qv_effects_runtime qv_gpu
// The glitch CPU kernels on a 1920 x 1080 RGBA8 frame (each kernel from resolved values to a
// new frame in memory), and data mosh with 200 steps: the field build and every step,
// through its apply function; and the GPU chains of the programs in the pipeline registry on
// the software Vulkan driver, each from CPU bytes to CPU bytes (upload, passes, readback),
// data mosh with 200 steps. QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "effects/glitch/glitch_gpu.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_module.h"
#include "effects/glitch/glitch_resolve.h"
#include "gpu/context/gpu_context.h"

namespace {

namespace g = quorvane::effects::glitch;
namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

uint32_t W() {
  return dimension(1920);
}
uint32_t H() {
  return dimension(1080);
}

// Smooth gradients with some noise, like a photograph.
const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> f = quorvane::bench::photo_like_frame(W(), H());
  return f;
}

template <class Values, class Kernel>
void run_kernel(benchmark::State& state, const Values& v, Kernel kernel) {
  const auto& src = frame();
  for (auto _ : state) {
    auto out = kernel(src, W(), H(), v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

#define QV_KERNEL_BENCH(name, make, kernel)                                  \
  void BM_##name(benchmark::State& state) { run_kernel(state, make, kernel); } \
  BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)->Iterations(iterations(20));

fx::BitCrushParameters crush() {
  fx::BitCrushParameters p;
  p.dither = 0.6f;
  p.bitErrorRate = 0.01f;
  return p;
}
fx::BitPlaneParameters plane() {
  return {};
}
fx::PosterizeGlitchParameters poster() {
  fx::PosterizeGlitchParameters p;
  p.contour = 0.5f;
  return p;
}
fx::ChannelSwapParameters swap() {
  fx::ChannelSwapParameters p;
  p.colorSpace = "ycbcr";
  return p;
}
fx::DcBlockShiftParameters dc() {
  fx::DcBlockShiftParameters p;
  p.dcAngle = 25;
  p.resetEachRow = false;
  return p;
}
fx::BlockSortParameters sort_blocks() {
  fx::BlockSortParameters p;  // 16 px blocks
  p.blockSortSize = 16;
  p.blockSortSizeUnit = "px";
  return p;
}
fx::SampleHoldParameters hold() {
  fx::SampleHoldParameters p;
  p.holdAngle = 20;
  p.holdWarmth = 0.5f;
  return p;
}

QV_KERNEL_BENCH(bit_crush, g::resolve_bit_crush(crush()), g::bit_crush_kernel)
QV_KERNEL_BENCH(bit_plane, g::resolve_bit_plane(plane()), g::bit_plane_kernel)
QV_KERNEL_BENCH(posterize_glitch, g::resolve_posterize_glitch(poster()),
                g::posterize_glitch_kernel)
QV_KERNEL_BENCH(hsv_desync, g::resolve_hsv_desync(fx::HsvDesyncParameters{40, 1.3f, 6, 0.5f}, W()),
                g::hsv_desync_kernel)
QV_KERNEL_BENCH(byte_stride, g::resolve_byte_stride({}, W(), H()), g::byte_stride_kernel)
QV_KERNEL_BENCH(chroma_crush, g::resolve_chroma_crush({}, W(), H()), g::chroma_crush_kernel)
QV_KERNEL_BENCH(channel_swap, g::resolve_channel_swap(swap(), W(), H()), g::channel_swap_kernel)
QV_KERNEL_BENCH(glitch_blocks, g::resolve_glitch_blocks({}, W(), H()), g::glitch_blocks_kernel)
QV_KERNEL_BENCH(broken_scan, g::resolve_broken_scan({}, W(), H()), g::broken_scan_kernel)
QV_KERNEL_BENCH(rgb_shift, g::resolve_rgb_shift({}, W(), H()), g::rgb_shift_kernel)
QV_KERNEL_BENCH(spectral_barcode, g::resolve_spectral_barcode({}, W(), H()),
                g::spectral_barcode_kernel)
QV_KERNEL_BENCH(data_mask, g::resolve_data_mask({}, W(), H()), g::data_mask_kernel)
QV_KERNEL_BENCH(sample_hold, g::resolve_sample_hold(hold(), W(), H()), g::sample_hold_kernel)
QV_KERNEL_BENCH(teletext, g::resolve_teletext({}, W(), H()), g::teletext_kernel)
QV_KERNEL_BENCH(block_sort, g::resolve_block_sort(sort_blocks(), W(), H()), g::block_sort_kernel)

// DC block shift: the offsets table (carried lines) and the recompose.
void BM_dc_block_shift(benchmark::State& state) {
  const auto& src = frame();
  const auto r = g::resolve_dc_block_shift(dc(), W(), H());
  for (auto _ : state) {
    auto out = g::dc_block_shift_kernel(src, W(), H(), g::dc_block_offsets(r));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_dc_block_shift)->Unit(benchmark::kMillisecond)->Iterations(iterations(20));

// Data mosh on the CPU kernels, 200 steps (8 in smoke mode), from the frame to the result:
// the field build and every step (the apply function would take the GPU passes first where a
// device is present).
void BM_data_mosh(benchmark::State& state) {
  const auto& src = frame();
  fx::DataMoshParameters p;
  p.moshIterations = quorvane::bench::smoke() ? 8 : 200;
  const g::DataMoshResolved r = g::resolve_data_mosh(p, W(), H());
  for (auto _ : state) {
    const g::DataMoshField field = g::data_mosh_kernel_a(src, W(), H(), r.field);
    std::vector<uint8_t> previous = src, next(src.size());
    for (uint32_t i = 0; i < r.steps; ++i) {
      g::data_mosh_kernel_b(src, previous, next, field, W(), H(),
                            {r.amount, r.trail, r.iframe_rate, g::data_mosh_step_seed(i, r.seed)});
      previous.swap(next);
    }
    benchmark::DoNotOptimize(previous.data());
  }
  state.counters["steps"] = r.steps;
}
BENCHMARK(BM_data_mosh)->Unit(benchmark::kMillisecond)->Iterations(iterations(3));

// A GPU chain from bytes to bytes, timed by the wall clock; the first run, which builds the
// pipeline registry, stays outside the timing.
template <class Run>
void run_gpu_chain(benchmark::State& state, Run run) {
  if (!quorvane::gpu::gpu_context_available()) {
    state.SkipWithError("no GPU device");
    return;
  }
  if (!run()) {
    state.SkipWithError("GPU chain failed");
    return;
  }
  for (auto _ : state) {
    auto out = run();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame().size()));
}

void BM_gpu_dc_block_shift(benchmark::State& state) {
  const auto r = g::resolve_dc_block_shift(dc(), W(), H());
  run_gpu_chain(state, [&] { return g::dc_block_shift_on_gpu(frame(), W(), H(), r); });
}
BENCHMARK(BM_gpu_dc_block_shift)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(10));

void BM_gpu_wavelet_smear(benchmark::State& state) {
  const auto v = g::resolve_wavelet_smear({}, W(), H());
  run_gpu_chain(state, [&] { return g::wavelet_smear_on_gpu(frame(), W(), H(), v); });
}
BENCHMARK(BM_gpu_wavelet_smear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(10));

void BM_gpu_sample_hold(benchmark::State& state) {
  const auto v = g::resolve_sample_hold(hold(), W(), H());
  run_gpu_chain(state, [&] { return g::sample_hold_on_gpu(frame(), W(), H(), v); });
}
BENCHMARK(BM_gpu_sample_hold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(10));

void BM_gpu_block_sort(benchmark::State& state) {
  const auto v = g::resolve_block_sort(sort_blocks(), W(), H());
  run_gpu_chain(state, [&] { return g::block_sort_on_gpu(frame(), W(), H(), v); });
}
BENCHMARK(BM_gpu_block_sort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(10));

// Data mosh on the GPU, 200 steps (8 in smoke mode): the field build, the chunked steps and the
// readback.
void BM_gpu_data_mosh(benchmark::State& state) {
  fx::DataMoshParameters p;
  p.moshIterations = quorvane::bench::smoke() ? 8 : 200;
  const g::DataMoshResolved r = g::resolve_data_mosh(p, W(), H());
  run_gpu_chain(state, [&]() -> bool {
    auto out = g::data_mosh_on_gpu(frame(), W(), H(), r);
    return out && out->has_value();
  });
  state.counters["steps"] = r.steps;
}
BENCHMARK(BM_gpu_data_mosh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations(3));

}  // namespace

BENCHMARK_MAIN();
