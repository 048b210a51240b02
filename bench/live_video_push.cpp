// deps: qv_commands
// A page's own live video frame, 1920 x 1080, through the dispatcher: `push_live_video_frame`
// with its raw body (header checks, the one copy of the pixels, the conversion to the canvas
// colour space, the swap into the session), side by side with its baselines.
//   sRGB canvas: against a memcpy of the 8,294,400 pixel bytes. Goal: within 2x.
//   Display P3 canvas: against lcms2's cmsDoTransform of the same buffer split into the same
//   chunks over the same cores. Goal: within 1.2x.
// The raw body is built once; each push hands the dispatcher a copy of it, as the host does
// with the body it received, and that copy is made outside the timing.
// QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <lcms2.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "commands/live_video/frame_commands.h"
#include "image/color_management.h"

namespace {

namespace lv = quorvane::commands::live_video;
namespace image = quorvane::image;
namespace shell = quorvane::shell;
using quorvane::bench::dimension;

struct Frame {
  unsigned width = dimension(1920);
  unsigned height = dimension(1080);
  std::vector<std::uint8_t> pixels = quorvane::bench::photo_like_frame(width, height, 24);
};

const Frame& frame() {
  static const Frame f;
  return f;
}

void push_through_dispatcher(benchmark::State& state, image::ColorSpace space) {
  const Frame& f = frame();
  image::ImageStateManager images;
  if (!images.set_blank_canvas(64, 48, space, std::nullopt)) std::abort();
  lv::LiveVideoState sessions;
  shell::Dispatcher dispatcher({.async_threads = 1});
  lv::register_live_video_frame_commands(dispatcher, images, sessions);
  auto id = sessions.create_session();
  if (!id) std::abort();
  shell::RawBody body;
  for (std::uint32_t v : {f.width, f.height}) {
    for (int i = 0; i < 4; ++i) body.bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  body.bytes.insert(body.bytes.end(), f.pixels.begin(), f.pixels.end());
  body.headers.push_back({"x-capture-session", *id});
  if (space == image::ColorSpace::DisplayP3 && lv::live_video_p3_transform() == nullptr) {
    std::abort();  // the transform is built once, before the timing
  }
  for (auto _ : state) {
    state.PauseTiming();
    shell::Invoke invoke{"push_live_video_frame", "main", body,
                         shell::Resolver([](shell::CommandResult r) {
                           if (!r) std::abort();
                         })};
    state.ResumeTiming();
    dispatcher.dispatch_command(invoke);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.pixels.size()));
}

void BM_PushSrgbCanvas(benchmark::State& state) {
  push_through_dispatcher(state, image::ColorSpace::Srgb);
}

void BM_MemcpyOfThePixels(benchmark::State& state) {
  quorvane::bench::time_memcpy_of(state, frame().pixels);
}

void BM_PushDisplayP3Canvas(benchmark::State& state) {
  push_through_dispatcher(state, image::ColorSpace::DisplayP3);
}

// The colour engine itself on the same buffer: one sRGB -> Display P3 transform of the
// fixed profiles, applied in the converter's chunks on the same data-parallel pool.
void BM_LcmsTransformInChunks(benchmark::State& state) {
  const Frame& f = frame();
  image::IccProfile srgb = image::parse_fixed_sdr_icc_profile(0);
  image::IccProfile p3 = image::parse_fixed_sdr_icc_profile(1);
  cmsHTRANSFORM xf = cmsCreateTransform(srgb.get(), TYPE_RGBA_8, p3.get(), TYPE_RGBA_8,
                                        INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
  if (xf == nullptr) std::abort();
  std::vector<std::uint8_t> work(f.pixels.size());
  const std::size_t chunk = image::kColorChunkBytes;
  const std::size_t chunks = (work.size() + chunk - 1) / chunk;
  for (auto _ : state) {
    state.PauseTiming();
    work = f.pixels;
    state.ResumeTiming();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const auto& r) {
      for (std::size_t c = r.begin(); c != r.end(); ++c) {
        const std::size_t begin = c * chunk;
        const std::size_t bytes = std::min(work.size() - begin, chunk);
        cmsDoTransform(xf, work.data() + begin, work.data() + begin,
                       static_cast<cmsUInt32Number>(bytes / 4));
      }
    });
    benchmark::DoNotOptimize(work.data());
  }
  cmsDeleteTransform(xf);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.pixels.size()));
}

const int kIterations = quorvane::bench::iterations(200);

BENCHMARK(BM_PushSrgbCanvas)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyOfThePixels)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PushDisplayP3Canvas)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LcmsTransformInChunks)->Iterations(kIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
