// deps: qv_audio
// Offline beat inference over the beat spectrogram of 5 minutes (15,001 frames of 128 values)
// with the shipped offline model: in bordered chunks of 1500 frames as the offline analysis
// runs it, side by side with one run of the same session over the whole spectrogram as a
// single tensor. The difference is the cost of chunking (the copies into each chunk, the
// 12 border frames of every chunk, one run per chunk). Goal: within 1.2x of the single run.
// QV_BENCH_SMOKE=1 uses 1501 frames.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio/beat_tracking/beat_model.h"
#include "audio/beat_tracking/offline_inference.h"
#include "bench_support.h"

namespace {

namespace bt = quorvane::audio::beat_tracking;

std::int64_t frame_count() {
  return quorvane::bench::smoke() ? 1501 : 15001;
}

// Log-mel-like values from a fixed sequence.
const std::vector<float>& spectrogram() {
  static const std::vector<float> values = [] {
    std::vector<float> v(static_cast<std::size_t>(frame_count() * bt::kBeatSpectrogramBands));
    std::uint32_t lcg = 7;
    for (float& x : v) {
      lcg = lcg * 1664525u + 1013904223u;
      x = static_cast<float>(lcg >> 8) / 16777216.0f * 5.0f;
    }
    return v;
  }();
  return values;
}

// The offline model's session, loaded as the analysis loads it (4 intra-op threads). The
// build copies the model into build/<tree>/src/app/models/beat-this; the binary is
// build/<tree>/bench/<binary>.
bt::BeatModelSession& session() {
  static bt::BeatModelSession s = [] {
    std::error_code ec;
    const auto tree =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    auto loaded =
        bt::load_beat_model_session(tree / "src/app/models/beat-this" / bt::kOfflineBeatModelFile,
                                    bt::kOfflineBeatModelDigest, bt::kOfflineBeatModelThreads);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      std::abort();
    }
    return std::move(*loaded);
  }();
  return s;
}

void BM_ChunkedOfflineInference(benchmark::State& state) {
  const auto& values = spectrogram();
  for (auto _ : state) {
    auto activations = bt::offline_beat_activations(*session(), {}, values);
    if (!activations) state.SkipWithError(activations.error().c_str());
    benchmark::DoNotOptimize(activations);
  }
  state.SetItemsProcessed(state.iterations() * frame_count());
}

void BM_WholeSpectrogramOneTensor(benchmark::State& state) {
  const auto& values = spectrogram();
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<std::int64_t, 3> shape{1, frame_count(), bt::kBeatSpectrogramBands};
  for (auto _ : state) {
    std::vector<float> input(values);
    auto tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(),
                                                  shape.size());
    auto outputs = session()->Run(Ort::RunOptions{nullptr}, &bt::kBeatInputName, &tensor, 1,
                                  &bt::kBeatOutputName, 1);
    const float* out = outputs[0].GetTensorData<float>();
    std::vector<float> activations(out, out + frame_count());
    benchmark::DoNotOptimize(activations);
  }
  state.SetItemsProcessed(state.iterations() * frame_count());
}

}  // namespace

BENCHMARK(BM_ChunkedOfflineInference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeSpectrogramOneTensor)->Unit(benchmark::kMillisecond)->UseRealTime();
