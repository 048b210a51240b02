// deps: qv_platform
// The cost of starting a short child process (every FFmpeg probe pays it).
#include <benchmark/benchmark.h>

#include "platform/process.h"

static void BM_RunTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto r = quorvane::platform::run_process({"/bin/true"});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMicrosecond);
