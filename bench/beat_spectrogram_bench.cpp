// deps: qv_audio
// The beat spectrogram of 5 minutes of mono audio at 22,050 Hz (6,615,000 samples pushed in
// blocks of 16,384, then finished: 15,001 frames of 1024 samples, one every 441), side by side
// with the bare kissfft 1024-point real transforms of the same frames, the transform that the
// spectrogram uses (each frame copied into the input buffer and transformed out of place,
// nothing else). The spectrogram adds the window, the reflected edges, the magnitudes, the
// 128 mel sums and the logarithms. Goal: within 2x of the transforms alone.
// QV_BENCH_SMOKE=1 analyses 2 seconds once.
#include <benchmark/benchmark.h>

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "audio/beat_spectrogram/beat_spectrogram.h"
#include "bench_support.h"

namespace {

namespace bs = quorvane::audio::beat_spectrogram;
constexpr std::uint32_t rate = 22050;
constexpr std::size_t fft_len = 1024;
constexpr std::size_t hop = 441;

std::size_t sample_count() {
  return quorvane::bench::smoke() ? 2 * rate : 300 * rate;
}

std::size_t frame_count() {
  return 1 + sample_count() / hop;
}

// Music-like test audio: a few drifting partials, clicks and a little noise from a fixed
// sequence.
const std::vector<float>& audio() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(sample_count());
    std::uint32_t lcg = 1;
    for (std::size_t n = 0; n < s.size(); ++n) {
      const double t = static_cast<double>(n) / rate;
      lcg = lcg * 1664525u + 1013904223u;
      const double noise = static_cast<double>(lcg >> 8) / 16777216.0 - 0.5;
      const double v = 0.3 * std::sin(2 * std::numbers::pi * (110 + 20 * std::sin(t)) * t) +
                       0.2 * std::sin(2 * std::numbers::pi * 660 * t) +
                       0.3 * std::exp(-std::fmod(t, 0.5) * 100.0) * noise + 0.05 * noise;
      s[n] = static_cast<float>(v);
    }
    return s;
  }();
  return samples;
}

// The signal with half a frame of zeros on both sides, so every frame is one plain copy.
const std::vector<float>& padded_audio() {
  static const std::vector<float> padded = [] {
    std::vector<float> p(audio().size() + fft_len, 0.0f);
    std::copy(audio().begin(), audio().end(), p.begin() + fft_len / 2);
    return p;
  }();
  return padded;
}

void BM_BeatSpectrogram(benchmark::State& state) {
  const std::vector<float>& samples = audio();
  for (auto _ : state) {
    bs::BeatSpectrogram spectrogram(rate);
    for (std::size_t at = 0; at < samples.size(); at += bs::largest_piece) {
      const std::size_t size = std::min(bs::largest_piece, samples.size() - at);
      spectrogram.push(std::span<const float>(samples).subspan(at, size));
    }
    const bs::BeatSpectrogramOutput out = std::move(spectrogram).finish();
    if (out.values.size() != frame_count() * bs::mel_band_count) {
      state.SkipWithError("wrong frame count");
    }
    benchmark::DoNotOptimize(out.values.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frame_count()));
}

void BM_BareKissfftReal(benchmark::State& state) {
  const std::vector<float>& padded = padded_audio();
  kiss_fftr_cfg plan = kiss_fftr_alloc(static_cast<int>(fft_len), 0, nullptr, nullptr);
  std::vector<float> in(fft_len);
  std::vector<kiss_fft_cpx> out(fft_len / 2 + 1);
  for (auto _ : state) {
    for (std::size_t f = 0; f < frame_count(); ++f) {
      std::copy_n(padded.data() + f * hop, fft_len, in.data());
      kiss_fftr(plan, in.data(), out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  kiss_fftr_free(plan);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frame_count()));
}

BENCHMARK(BM_BeatSpectrogram)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvane::bench::iterations(10));
BENCHMARK(BM_BareKissfftReal)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvane::bench::iterations(10));

}  // namespace
