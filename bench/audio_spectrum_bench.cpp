// deps: qv_audio
// The spectrum analyser over 5 minutes of mono audio at 44,100 Hz (25,838 frames of 2048
// samples, one every 512), side by side with the bare kissfft 2048-point complex transforms
// of the same frames (each frame moved into the complex buffer and transformed out of place,
// nothing else). The analyser adds the window, the 1025 magnitudes, the band sums and the
// flux to that. Goal: within 2x of the transforms alone.
// QV_BENCH_SMOKE=1 analyses 64 frames once.
#include <benchmark/benchmark.h>

#include <kissfft/kiss_fft.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio/analysis/spectrum.h"
#include "bench_support.h"

namespace {

namespace analysis = quorvane::audio::analysis;
using analysis::spectrum_frame_length;
constexpr std::size_t hop = 512;

std::size_t frame_count() {
  return quorvane::bench::smoke() ? 64 : 25838;
}

// Music-like test audio: a few drifting partials and a little noise from a fixed sequence.
const std::vector<float>& audio() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(spectrum_frame_length + (frame_count() - 1) * hop);
    std::uint32_t lcg = 1;
    for (std::size_t n = 0; n < s.size(); ++n) {
      const double t = static_cast<double>(n) / 44100.0;
      lcg = lcg * 1664525u + 1013904223u;
      const double noise = static_cast<double>(lcg >> 8) / 16777216.0 - 0.5;
      const double v = 0.3 * std::sin(2 * std::numbers::pi * (110 + 20 * std::sin(t)) * t) +
                       0.2 * std::sin(2 * std::numbers::pi * 660 * t) +
                       0.1 * std::sin(2 * std::numbers::pi * 5000 * t) + 0.1 * noise;
      s[n] = static_cast<float>(v);
    }
    return s;
  }();
  return samples;
}

void BM_SpectrumAnalyzer(benchmark::State& state) {
  const std::vector<float>& samples = audio();
  analysis::SpectrumAnalyzer analyzer = analysis::create_spectrum_analyzer();
  for (auto _ : state) {
    for (std::size_t f = 0; f < frame_count(); ++f) {
      const analysis::SpectrumFrame frame = analysis::analyze_spectrum_frame(
          analyzer, std::span<const float, spectrum_frame_length>(samples.data() + f * hop,
                                                                  spectrum_frame_length));
      benchmark::DoNotOptimize(frame);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frame_count()));
}

void BM_BareKissfft(benchmark::State& state) {
  const std::vector<float>& samples = audio();
  kiss_fft_cfg plan = kiss_fft_alloc(static_cast<int>(spectrum_frame_length), 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> in(spectrum_frame_length), out(spectrum_frame_length);
  for (auto _ : state) {
    for (std::size_t f = 0; f < frame_count(); ++f) {
      const float* frame = samples.data() + f * hop;
      for (std::size_t n = 0; n < spectrum_frame_length; ++n) in[n] = {frame[n], 0.0f};
      kiss_fft(plan, in.data(), out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  kiss_fft_free(plan);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frame_count()));
}

BENCHMARK(BM_SpectrumAnalyzer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvane::bench::iterations(20));
BENCHMARK(BM_BareKissfft)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvane::bench::iterations(20));

}  // namespace
