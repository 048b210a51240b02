// deps: qv_audio
// One live beat job as the worker runs it once a second: the beat spectrogram of a 12 s window
// at 44,100 Hz (601 frames), the shipped live model on one intra-op thread over the 613
// bordered frames, the check of its output and the decoding into beats. The counter
// "period_share" is the job's wall time over its one-second period. Goal: under 0.05 (50 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <vector>

#include "audio/beat_tracking/beat_model.h"
#include "audio/live_beat_model/live_beat_model.h"

namespace {

namespace bt = quorvane::audio::beat_tracking;
namespace lb = quorvane::audio::live_beat_model;

// 12 s of clicks at 120 BPM (5 ms bursts of 2 kHz), so that every gate lets the model run.
lb::LiveBeatJob click_job() {
  lb::LiveBeatJob job;
  job.samples.assign(lb::kLiveBeatWindowSamples, 0.0f);
  for (std::size_t start = 0; start < job.samples.size(); start += 22050) {
    for (std::size_t i = 0; i < 220; ++i) {
      const double t = static_cast<double>(i) / lb::kLiveBeatSampleRate;
      job.samples[start + i] = static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 2000 * t) *
                                                  std::exp(-t / 0.0015));
    }
  }
  job.end_secs = 12.0;
  job.category = quorvane::effects::MusicCategory::rock;
  return job;
}

// The installed live model (build/<tree>/src/app/models/beat-this; the binary is
// build/<tree>/bench/<binary>), loaded by a first job outside the timing.
lb::LiveBeatModelRun loaded_live_model(const lb::LiveBeatJob& job) {
  std::error_code ec;
  const auto tree = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
  lb::LiveBeatModelRun run =
      lb::live_beat_model_run(tree / "src/app/models/beat-this" / bt::kLiveBeatModelFile,
                              std::string(bt::kLiveBeatModelDigest));
  const lb::LiveBeatOutcome first = lb::run_live_beat_job(job, run);
  if (!first || first->beats.empty()) {
    std::fprintf(stderr, "%s\n", first ? "the clicks gave no beats" : first.error().c_str());
    std::abort();
  }
  return run;
}

void BM_LiveBeatJobTwelveSeconds(benchmark::State& state) {
  const lb::LiveBeatJob job = click_job();
  const lb::LiveBeatModelRun run = loaded_live_model(job);
  for (auto _ : state) {
    lb::LiveBeatOutcome outcome = lb::run_live_beat_job(job, run);
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["period_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_LiveBeatJobTwelveSeconds)->Unit(benchmark::kMillisecond)->UseRealTime();
