// deps: qv_realtime_output
// The Canvas Output presentation metrics over full sample stores: 262144 accept-to-present lags
// and 262144 presentation intervals, read without reset, so every call summarises the same
// unsorted stores (the metrics sort copies of them). Set against std::sort of copies of two
// unsorted arrays of 262144 doubles, copied afresh from the same values each iteration.
// Goal: within 1.3x of the sorts.
// QV_BENCH_SMOKE=1 shrinks the stores and runs each once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bench_support.h"
#include "realtime_output/presentation_metrics.h"

namespace {

namespace ro = quorvane::realtime_output;
using quorvane::bench::iterations;

size_t sample_count() {
  return quorvane::bench::smoke() ? ro::kMaxRetainedSamples / 16 : ro::kMaxRetainedSamples;
}

// Lags of 4 to 60 ms and intervals of 8 to 25 ms, in no order.
struct Samples {
  std::vector<double> lags, intervals;
  Samples() {
    std::mt19937_64 random(20261228);
    std::uniform_real_distribution<double> lag(4.0, 60.0), interval(8.0, 25.0);
    for (size_t i = 0; i < sample_count(); ++i) {
      lags.push_back(lag(random));
      intervals.push_back(interval(random));
    }
  }
};

const Samples& samples() {
  static const Samples s;
  return s;
}

void BM_PresentationMetricsOverFullStores(benchmark::State& state) {
  ro::RealtimeOutputState output;
  {
    auto core = output.lock_main();
    ro::begin_presentation_session(*core, 0);
    auto& t = core->telemetry;
    t.lag_samples.assign(samples().lags.begin(), samples().lags.end());
    t.interval_samples.assign(samples().intervals.begin(), samples().intervals.end());
    t.lag_count = t.interval_count = sample_count();
  }
  for (auto _ : state) {
    auto metrics = ro::get_realtime_output_presentation_metrics(output, false);
    benchmark::DoNotOptimize(metrics);
    if (!metrics.lag.p99_ms || !metrics.interval.p99_ms) {
      state.SkipWithError("no percentiles");
      break;
    }
  }
}
BENCHMARK(BM_PresentationMetricsOverFullStores)
    ->Iterations(iterations(200))
    ->Unit(benchmark::kMillisecond);

void BM_StdSortOfTwoCopies(benchmark::State& state) {
  std::vector<double> lags, intervals;
  for (auto _ : state) {
    lags.assign(samples().lags.begin(), samples().lags.end());
    intervals.assign(samples().intervals.begin(), samples().intervals.end());
    std::sort(lags.begin(), lags.end());
    std::sort(intervals.begin(), intervals.end());
    benchmark::DoNotOptimize(lags.data());
    benchmark::DoNotOptimize(intervals.data());
  }
}
BENCHMARK(BM_StdSortOfTwoCopies)->Iterations(iterations(200))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
