// deps: qv_effects_filter qv_effects_image_correction qv_effects_runtime qv_pixel qv_platform
// CPU filters on a 3840 x 2160 RGBA8 frame, side by side in one run:
//   - Gaussian blur of sigma 2, 4 and 50 and sharpen through the filter family, against
//     libvips linked into this binary: `vips_gaussblur` and `vips_sharpen` in process on the
//     same frame in memory, with as many vips worker threads as our pool has, each side
//     timed from the frame in memory to a new output frame in memory (vips' operation cache
//     off, so every iteration computes). Goals: blur at most 1.0x vips, sharpen within 1.2x.
//   - The same blur as a whole `vips gaussblur` command for reference, labelled as such:
//     that figure includes process start and the load and save of an uncompressed .v file
//     (`vips copy` of the same file is measured too, so its overhead can be taken out).
//   - The image-correction stack with all twelve stages active at 4K and at 1080p, every
//     iteration with an exposure offset never rendered before (goal: within 1.5x of a memcpy
//     of the frame), also at each vector level the processor has, and with a black-and-white
//     band changed every iteration. The memcpy it is set against runs
//     as the correction does: on the same pool, in the same blocks of pixels, into a kept
//     destination; the single-thread memcpy is measured as well, for reference.
// Our filters hand their output back to the frame pool after each iteration, as the stack
// walk does with a frame it no longer holds, so they write into pages already mapped, as the
// memcpy does into its reused destination (a freed 33 MB frame would come back as fresh
// zero-filled pages each time).
// QV_BENCH_SMOKE=1 shrinks the frame for the smoke run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "effects/filter/filter_module.h"
#include "effects/image_correction/image_correction_fused.h"
#include "effects/image_correction/image_correction_module.h"
#include "effects/runtime/parallel.h"
#include "pixel/frame_pool.h"
#include "platform/process.h"

#include <tbb/info.h>
#include <vips/vips.h>

namespace {

using quorvane::effects::ImageCorrectionParameters;
using quorvane::effects::PhotonEffectParams;

bool smoke() {
  static const bool on = [] {
    const char* v = std::getenv("QV_BENCH_SMOKE");
    return v != nullptr && std::string(v) == "1";
  }();
  return on;
}
uint32_t frame_w() {
  return smoke() ? 384 : 3840;
}
uint32_t frame_h() {
  return smoke() ? 216 : 2160;
}

const std::vector<uint8_t>& frame() {
  static const std::vector<uint8_t> f = quorvane::bench::photo_like_frame(frame_w(), frame_h());
  return f;
}

// libvips, started once with as many workers as our pool and with its operation cache off.
bool vips_ready() {
  static const bool ok = [] {
    if (VIPS_INIT("bench_cpu_filters") != 0) return false;
    vips_cache_set_max(0);
    vips_concurrency_set(tbb::info::default_concurrency());
    return true;
  }();
  return ok;
}

// Times `op` from the frame in memory to a new frame in memory.
template <class Op>
void run_vips_in_process(benchmark::State& state, Op op) {
  if (!vips_ready()) {
    state.SkipWithError("libvips failed to start");
    return;
  }
  const auto& f = frame();
  VipsImage* in = vips_image_new_from_memory(f.data(), f.size(), static_cast<int>(frame_w()),
                                             static_cast<int>(frame_h()), 4, VIPS_FORMAT_UCHAR);
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (op(in, &out) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    size_t len = 0;
    void* mem = vips_image_write_to_memory(out, &len);
    benchmark::DoNotOptimize(mem);
    g_free(mem);
    g_object_unref(out);
  }
  g_object_unref(in);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.size());
}

void BM_VipsGaussblurInProcess(benchmark::State& state) {
  const double sigma = static_cast<double>(state.range(0));
  run_vips_in_process(state, [sigma](VipsImage* in, VipsImage** out) {
    return vips_gaussblur(in, out, sigma, nullptr);
  });
}
BENCHMARK(BM_VipsGaussblurInProcess)->Arg(4)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// vips_sharpen works on the lightness of LabS: the image is tagged sRGB first.
void BM_VipsSharpenInProcess(benchmark::State& state) {
  run_vips_in_process(state, [](VipsImage* in, VipsImage** out) {
    VipsImage* srgb = nullptr;
    if (vips_copy(in, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0) return -1;
    const int rc = vips_sharpen(srgb, out, "sigma", 2.0, nullptr);
    g_object_unref(srgb);
    return rc;
  });
}
BENCHMARK(BM_VipsSharpenInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times `run` (a new frame or an error) over `f`; each output goes back to the pool.
template <class Run>
void run_ours(benchmark::State& state, Run run, const std::vector<uint8_t>& f = frame()) {
  for (auto _ : state) {
    auto out = run(f);
    if (!out) return state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out->data());
    quorvane::pixel::frame_pool().release(std::move(*out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.size());
}

// The sharpen's defaults: amount 50 %, its blur's radius 0.3 % of the short side (6 pixels at
// 4K), the radius of the Gaussian blur of sigma 2 (`BM_GaussianBlur/2`).
void BM_Sharpen(benchmark::State& state) {
  PhotonEffectParams p;
  p.effectType = "sharpen";
  run_ours(state, [&](const std::vector<uint8_t>& f) {
    return quorvane::effects::run_filter(f, frame_w(), frame_h(), p);
  });
}
BENCHMARK(BM_Sharpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GaussianBlur(benchmark::State& state) {
  PhotonEffectParams p;
  p.effectType = "gaussian_blur";
  p.sigma = static_cast<float>(state.range(0));
  run_ours(state, [&](const std::vector<uint8_t>& f) {
    return quorvane::effects::run_filter(f, frame_w(), frame_h(), p);
  });
}
BENCHMARK(BM_GaussianBlur)->Arg(2)->Arg(4)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame as an uncompressed vips file in a private folder (made once, removed at exit).
struct VipsFiles {
  std::filesystem::path dir, input, output;
  bool ok = false;
  VipsFiles() {
    char tmpl[] = "/tmp/qv-bench-vips-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    const auto raw = dir / "in.raw";
    input = dir / "in.v";
    output = dir / "out.v";
    {
      std::ofstream out(raw, std::ios::binary);
      out.write(reinterpret_cast<const char*>(frame().data()),
                static_cast<std::streamsize>(frame().size()));
    }
    auto r = quorvane::platform::run_process({"vips", "rawload", raw.string(), input.string(),
                                              std::to_string(frame_w()), std::to_string(frame_h()),
                                              "4"});
    ok = r && r->exit_code == 0;
  }
  ~VipsFiles() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

VipsFiles& vips_files() {
  static VipsFiles files;
  return files;
}

void run_vips(benchmark::State& state, std::vector<std::string> argv) {
  if (!vips_files().ok) {
    state.SkipWithError("vips is not available (Debian libvips-tools)");
    return;
  }
  for (auto _ : state) {
    auto r = quorvane::platform::run_process(argv);
    if (!r || r->exit_code != 0) {
      state.SkipWithError("vips failed");
      return;
    }
  }
}

// The whole `vips gaussblur` command: process start, .v load and save included.
void BM_VipsGaussblurWholeProcess(benchmark::State& state) {
  run_vips(state, {"vips", "gaussblur", vips_files().input.string(), vips_files().output.string(),
                   std::to_string(state.range(0))});
}
BENCHMARK(BM_VipsGaussblurWholeProcess)->Arg(4)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VipsCopyWholeProcess(benchmark::State& state) {
  run_vips(state, {"vips", "copy", vips_files().input.string(), vips_files().output.string()});
}
BENCHMARK(BM_VipsCopyWholeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

ImageCorrectionParameters all_twelve() {
  ImageCorrectionParameters p;
  p.exposure = {0.3f, 2.0f};
  p.levels = {quorvane::effects::LevelsChannel::rgb, 10, 245, 1.2f, 5, 250};
  p.brightnessContrast = {10.0f, 15.0f};
  p.curves.points = {{0, 0}, {64, 70}, {192, 200}, {255, 255}};
  p.shadowsHighlights = {20.0f, -15.0f};
  p.channelMixer.outputRed = {90, 10, 0, 0};
  p.blackAndWhite.reds = 45;
  p.blackAndWhite.tintStrength = 0.2f;
  p.blackAndWhite.tintRed = 200;
  p.hueSaturation = {quorvane::effects::HueSaturationBand::master, 10.0f, 15.0f, 5.0f};
  p.colorBalance.midtones = {10, 0, -5};
  p.selectiveColor.reds = {-10, 5, 0, 0};
  p.vibrance = {25.0f, 5.0f};
  p.photoFilter.density = 25.0f;
  return p;
}

// The correction's frames: 3840 x 2160 or 1920 x 1080 (the argument is the height), a tenth
// of each side in smoke mode.
const std::vector<uint8_t>& correction_frame(int64_t height) {
  if (height != 1080) return frame();
  static const std::vector<uint8_t> f1080 =
      quorvane::bench::photo_like_frame(smoke() ? 192 : 1920, smoke() ? 108 : 1080);
  return f1080;
}

void BM_ImageCorrectionAllStages(benchmark::State& state) {
  auto p = all_twelve();
  if (quorvane::effects::image_correction_active_stages(p).size() != 12) {
    state.SkipWithError("not all twelve stages active");
    return;
  }
  // A drag of the first stage's slider: the tone tables and everything after them are made
  // afresh for every iteration.
  int k = 0;
  run_ours(
      state,
      [&](const std::vector<uint8_t>& f) {
        p.exposure.offset = 2.0f + 0.0001f * static_cast<float>(++k);
        return quorvane::effects::apply_image_correction(f, p);
      },
      correction_frame(state.range(0)));
}
BENCHMARK(BM_ImageCorrectionAllStages)
    ->Arg(2160)
    ->Arg(1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same at one vector level (0 the x86-64 baseline, 1 AVX2, 2 AVX-512), on the same pool in
// the same blocks: what a processor without the wider sets gets.
void BM_ImageCorrectionAllStagesAtLevel(benchmark::State& state) {
  namespace fx = quorvane::effects;
  const auto level = static_cast<fx::SimdLevel>(state.range(1));
  if (!fx::runtime::simd_level_supported(level)) {
    state.SkipWithError("this processor lacks the level");
    return;
  }
  auto p = all_twelve();
  int k = 0;
  run_ours(
      state,
      [&](const std::vector<uint8_t>& f) {
        p.exposure.offset = 2.0f + 0.0001f * static_cast<float>(++k);
        const fx::FusedCorrection fc = fx::prepare_fused_correction(p);
        std::vector<uint8_t> out = quorvane::pixel::frame_pool().acquire(f.size());
        fx::runtime::parallel_ranges(
            f.size() / 4, fx::kImageCorrectionBlockPixels, [&](size_t first, size_t end) {
              fx::run_fused_correction(fc, f.data() + first * 4, out.data() + first * 4,
                                       end - first, level);
            });
        return std::expected<std::vector<uint8_t>, std::string>(std::move(out));
      },
      correction_frame(state.range(0)));
}
BENCHMARK(BM_ImageCorrectionAllStagesAtLevel)
    ->ArgsProduct({{2160, 1080}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same stack while a black-and-white band is dragged: every iteration a band value never
// rendered before, so the band mix is worked out afresh each time.
void BM_ImageCorrectionAllStagesBandChanged(benchmark::State& state) {
  auto p = all_twelve();
  int k = 0;
  run_ours(
      state,
      [&](const std::vector<uint8_t>& f) {
        p.blackAndWhite.reds = 45.0f + 0.001f * static_cast<float>(++k);
        return quorvane::effects::apply_image_correction(f, p);
      },
      correction_frame(state.range(0)));
}
BENCHMARK(BM_ImageCorrectionAllStagesBandChanged)
    ->Arg(2160)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The image correction's twin: the same bytes copied in the correction's blocks on the same
// pool.
void BM_FrameMemcpy(benchmark::State& state) {
  const auto& f = correction_frame(state.range(0));
  std::vector<uint8_t> dst(f.size());
  for (auto _ : state) {
    quorvane::effects::runtime::parallel_ranges(
        f.size() / 4, quorvane::effects::kImageCorrectionBlockPixels, [&](size_t first, size_t end) {
          std::memcpy(dst.data() + first * 4, f.data() + first * 4, (end - first) * 4);
        });
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.size());
}
BENCHMARK(BM_FrameMemcpy)->Arg(2160)->Arg(1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameMemcpyOneThread(benchmark::State& state) {
  quorvane::bench::time_memcpy_of(state, correction_frame(state.range(0)));
}
BENCHMARK(BM_FrameMemcpyOneThread)
    ->Arg(2160)
    ->Arg(1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
