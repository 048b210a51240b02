// deps: qv_effects_filter qv_effects_image_correction qv_effects_runtime qv_platform
// CPU filters on a 3840 x 2160 RGBA8 frame, side by side in one run:
//   - Gaussian blur of sigma 4 and 50 through the filter family ("gaussian_blur"), against
//     libvips' `vips gaussblur` on the same frame and the same cores (goal: within 1.5x).
//     The vips figure is the whole command (start, load and save of an uncompressed .v
//     file); `vips copy` of the same file is measured too, so its overhead can be taken out.
//   - The image-correction stack with all twelve stages active (goal: within 4x of a
//     memcpy of the frame; the memcpy is measured here as well).
// QV_BENCH_SMOKE=1 shrinks the frame for the smoke run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "effects/filter/filter_module.h"
#include "effects/image_correction/image_correction_module.h"
#include "platform/process.h"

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
  static const std::vector<uint8_t> f = [] {
    std::vector<uint8_t> px(static_cast<size_t>(frame_w()) * frame_h() * 4);
    // Smooth gradients with some noise, like a photograph.
    uint32_t s = 12345;
    for (uint32_t y = 0; y < frame_h(); ++y) {
      for (uint32_t x = 0; x < frame_w(); ++x) {
        s = s * 1664525u + 1013904223u;
        uint8_t* p = &px[(static_cast<size_t>(y) * frame_w() + x) * 4];
        p[0] = static_cast<uint8_t>((x * 255 / frame_w() + (s >> 28)) & 255);
        p[1] = static_cast<uint8_t>((y * 255 / frame_h() + (s >> 29)) & 255);
        p[2] = static_cast<uint8_t>(((x + y) / 16 + (s >> 27)) & 255);
        p[3] = 255;
      }
    }
    return px;
  }();
  return f;
}

void BM_GaussianBlur(benchmark::State& state) {
  PhotonEffectParams p;
  p.effectType = "gaussian_blur";
  p.sigma = static_cast<float>(state.range(0));
  const auto& f = frame();
  for (auto _ : state) {
    auto out = quorvane::effects::run_filter(f, frame_w(), frame_h(), p);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.size());
}
BENCHMARK(BM_GaussianBlur)->Arg(4)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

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

void BM_VipsGaussblur(benchmark::State& state) {
  run_vips(state, {"vips", "gaussblur", vips_files().input.string(), vips_files().output.string(),
                   std::to_string(state.range(0))});
}
BENCHMARK(BM_VipsGaussblur)->Arg(4)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VipsCopy(benchmark::State& state) {
  run_vips(state, {"vips", "copy", vips_files().input.string(), vips_files().output.string()});
}
BENCHMARK(BM_VipsCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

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

void BM_ImageCorrectionAllStages(benchmark::State& state) {
  const auto p = all_twelve();
  if (quorvane::effects::image_correction_active_stages(p).size() != 12) {
    state.SkipWithError("not all twelve stages active");
    return;
  }
  const auto& f = frame();
  for (auto _ : state) {
    auto out = quorvane::effects::apply_image_correction(f, p);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.size());
}
BENCHMARK(BM_ImageCorrectionAllStages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameMemcpy(benchmark::State& state) {
  const auto& f = frame();
  std::vector<uint8_t> dst(f.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), f.data(), f.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.size());
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
