// deps: qv_audio
// The live analysis block with the tempo grid on over 60 s of a 120 BPM drum pattern (a
// decaying 60 Hz kick on every beat, a short high-passed noise hi-hat between), fed in
// blocks of 441 samples as the capture thread feeds it: the work of every hop plus a tempo
// pass every 8 hops, against the audio's own length. Goal: at least 50x faster than real
// time on one core, and the slowest single tempo pass (with the work of its hop) under 2 ms.
// Counters: x_realtime (seconds of audio per second of work), slowest_pass_ms, mean_pass_ms
// (hops with a tempo pass) and mean_hop_ms (the other hops).
// QV_BENCH_SMOKE=1 feeds 3 s once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio/analysis/live_analyzer.h"
#include "bench_support.h"

namespace {

namespace analysis = quorvane::audio::analysis;
constexpr double kSampleRate = 44100.0;
constexpr std::size_t kBlock = 441;  // 10 ms, the capture loop's period

double audio_secs() {
  return quorvane::bench::smoke() ? 3.0 : 60.0;
}

// Kicks on the beats (0.25 s, 0.75 s, ...), hi-hats between them.
const std::vector<float>& drum_pattern() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(static_cast<std::size_t>(audio_secs() * kSampleRate));
    std::uint32_t lcg = 7;
    float previous_noise = 0.0f;
    for (std::size_t n = 0; n < s.size(); ++n) {
      const double t = static_cast<double>(n) / kSampleRate - 0.25;
      const double in_beat = t - 0.5 * std::floor(t / 0.5);
      lcg = lcg * 1664525u + 1013904223u;
      const float noise = static_cast<float>(lcg >> 8) / 16777216.0f - 0.5f;
      float v = 0.0f;
      if (t >= 0.0 && in_beat < 0.12) {
        v += static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 60 * in_beat) *
                                std::exp(-in_beat / 0.04));
      }
      if (t >= 0.0 && in_beat >= 0.25 && in_beat < 0.3) {
        v += 1.2f * (noise - previous_noise) *
             static_cast<float>(std::exp(-(in_beat - 0.25) / 0.01));
      }
      previous_noise = noise;
      s[n] = std::clamp(v, -1.0f, 1.0f);
    }
    return s;
  }();
  return samples;
}

void BM_LiveBlockWithTempoGrid(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const std::vector<float>& samples = drum_pattern();
  double slowest_pass = 0.0, pass_total = 0.0, hop_total = 0.0;
  std::int64_t passes = 0, hops = 0;
  bool locked = true;
  for (auto _ : state) {
    state.PauseTiming();
    analysis::LiveAudioAnalyzer analyzer = analysis::create_live_audio_analyzer();
    state.ResumeTiming();
    for (std::size_t at = 0; at < samples.size(); at += kBlock) {
      const std::size_t n = std::min(kBlock, samples.size() - at);
      const std::uint64_t before = analyzer.tempo.hop_count;
      const auto start = clock::now();
      analysis::analyze_live_audio_block(analyzer, {samples.data() + at, n});
      const double secs = std::chrono::duration<double>(clock::now() - start).count();
      if (analyzer.tempo.hop_count == before) continue;
      // A block of 441 samples completes at most one hop.
      if (analyzer.tempo.hop_count % 8 == 0) {
        slowest_pass = std::max(slowest_pass, secs);
        pass_total += secs;
        ++passes;
      } else {
        hop_total += secs;
        ++hops;
      }
    }
    locked = locked && analyzer.tempo.locked;
    benchmark::DoNotOptimize(analyzer.tempo.scores.data());
  }
  if (!locked && !quorvane::bench::smoke()) state.SkipWithError("the tempo grid did not lock");
  state.counters["x_realtime"] = benchmark::Counter(
      audio_secs() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["slowest_pass_ms"] = slowest_pass * 1e3;
  state.counters["mean_pass_ms"] = passes > 0 ? pass_total / static_cast<double>(passes) * 1e3 : 0;
  state.counters["mean_hop_ms"] = hops > 0 ? hop_total / static_cast<double>(hops) * 1e3 : 0;
}
BENCHMARK(BM_LiveBlockWithTempoGrid)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvane::bench::iterations(5))
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
