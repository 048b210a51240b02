// deps: qv_virtual_camera
// The virtual camera's frame conversion into its 1920 x 1080 BGR24 image, each iteration from
// a frame in memory (the copy that hands the conversion its own bytes is not timed) to a new
// camera image:
//   - a 1920 x 1080 opaque sRGB frame (composited over black and packed into BGR order, no
//     resampling) against a memcpy of its 8,294,400 bytes into a buffer already allocated.
//     Goal: within 3x of the memcpy.
//   - a 4000 x 3000 frame reduced to 1440 x 1080 (triangle filter, then centred between bars)
//     against libvips linked into this binary: `vips_resize` with the linear kernel to the same
//     size on the same frame in memory, written to a new image in memory, with as many vips
//     workers as our pool has and vips' operation cache off. Goal: within 1.5x of vips.
// QV_BENCH_SMOKE=1 shrinks the frames and runs each once.
#include <benchmark/benchmark.h>

#include <tbb/info.h>
#include <vips/vips.h>

#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "virtual_camera/frame/camera_frame.h"

namespace {

namespace vc = quorvane::virtual_camera;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

struct Frame {
  unsigned width;
  unsigned height;
  std::vector<uint8_t> pixels;
  Frame(unsigned w, unsigned h)
      : width(dimension(w)), height(dimension(h)),
        pixels(quorvane::bench::photo_like_frame(width, height)) {}
};

const Frame& camera_sized() {
  static const Frame f(1920, 1080);
  return f;
}

const Frame& large() {
  static const Frame f(4000, 3000);
  return f;
}

void convert(benchmark::State& state, const Frame& f) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint8_t> bytes = f.pixels;
    state.ResumeTiming();
    auto image = vc::convert_camera_frame({std::move(bytes), f.width, f.height,
                                           vc::kColorSpaceSrgb}, nullptr);
    if (!image) {
      state.SkipWithError(image.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(image->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.pixels.size());
}

void BM_ConvertCameraSizedFrame(benchmark::State& state) { convert(state, camera_sized()); }
void BM_MemcpyCameraSizedFrame(benchmark::State& state) {
  quorvane::bench::time_memcpy_of(state, camera_sized().pixels);
}
void BM_Convert4000x3000Frame(benchmark::State& state) { convert(state, large()); }

bool vips_ready() {
  static const bool ok = [] {
    if (VIPS_INIT("bench_camera_convert_bench") != 0) return false;
    vips_cache_set_max(0);
    vips_concurrency_set(tbb::info::default_concurrency());
    return true;
  }();
  return ok;
}

void BM_VipsResizeLinear4000x3000(benchmark::State& state) {
  if (!vips_ready()) {
    state.SkipWithError("libvips failed to start");
    return;
  }
  const Frame& f = large();
  const vc::CameraFit fit = vc::fit_camera_frame(f.width, f.height);
  VipsImage* in = vips_image_new_from_memory(f.pixels.data(), f.pixels.size(),
                                             static_cast<int>(f.width),
                                             static_cast<int>(f.height), 4, VIPS_FORMAT_UCHAR);
  const double scale = static_cast<double>(fit.width) / f.width;
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_resize(in, &out, scale, "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    size_t length = 0;
    void* memory = vips_image_write_to_memory(out, &length);
    benchmark::DoNotOptimize(memory);
    g_free(memory);
    g_object_unref(out);
  }
  g_object_unref(in);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.pixels.size());
}

BENCHMARK(BM_ConvertCameraSizedFrame)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(iterations(200));
BENCHMARK(BM_MemcpyCameraSizedFrame)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(iterations(200));
BENCHMARK(BM_Convert4000x3000Frame)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(iterations(50));
BENCHMARK(BM_VipsResizeLinear4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(iterations(50));

}  // namespace
