// deps: qv_animation
// Keyframe animation per frame, side by side in one run:
// - `sample_animation_tracks` over 10,000 tracks of 4 keyframes (listed out of time order)
//   at one time, against a plain loop over the same keyframes held as arrays of doubles
//   doing the same sort, segment search and linear blend. Goal: within 5x of the loop.
// - `apply_animation_to_layers` of those values into a 10,000-item stack, against a deep
//   copy of that stack alone. Goal: within 2x of the copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "animation/apply.h"
#include "animation/sampling.h"
#include "bench_support.h"

namespace {

namespace a = quorvane::animation;
namespace qj = quorvane::json;
namespace r = quorvane::renderer;

size_t track_count() { return quorvane::bench::smoke() ? 100 : 10000; }
constexpr double kTime = 1.3;
// Keyframe times in list order: out of order, so that sorting has work to do.
constexpr std::array<double, 4> kTimes = {2.0, 0.0, 3.0, 1.0};

std::vector<a::AnimationTrack> make_tracks() {
  std::vector<a::AnimationTrack> tracks;
  for (size_t i = 0; i < track_count(); ++i) {
    a::AnimationTrack t;
    t.id = "track-" + std::to_string(i);
    t.effectId = "fx-" + std::to_string(i);
    t.parameterPath = "amount";
    for (size_t k = 0; k < kTimes.size(); ++k) {
      a::Keyframe key;
      key.id = t.id + "-" + std::to_string(k);
      key.timestamp = kTimes[k];
      key.value = static_cast<double>(i % 50) + kTimes[k] * 10.0;
      t.keyframes.push_back(std::move(key));
    }
    tracks.push_back(std::move(t));
  }
  return tracks;
}

std::unordered_set<std::string> item_ids() {
  std::unordered_set<std::string> ids;
  for (size_t i = 0; i < track_count(); ++i) ids.insert("fx-" + std::to_string(i));
  return ids;
}

void BM_SampleAnimationTracks(benchmark::State& state) {
  const auto tracks = make_tracks();
  const auto ids = item_ids();
  for (auto _ : state) {
    auto values = a::sample_animation_tracks(tracks, kTime, ids);
    benchmark::DoNotOptimize(values);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tracks.size()));
}
BENCHMARK(BM_SampleAnimationTracks)->Unit(benchmark::kMillisecond);

struct PlainTrack {
  std::array<double, 4> times;
  std::array<double, 4> values;
};

void BM_PlainKeyframeLoop(benchmark::State& state) {
  std::vector<PlainTrack> plain;
  for (const auto& t : make_tracks()) {
    PlainTrack p;
    for (size_t k = 0; k < 4; ++k) {
      p.times[k] = t.keyframes[k].timestamp;
      p.values[k] = t.keyframes[k].value.get<double>();
    }
    plain.push_back(p);
  }
  std::vector<double> out(plain.size());
  for (auto _ : state) {
    for (size_t i = 0; i < plain.size(); ++i) {
      const PlainTrack& p = plain[i];
      std::array<int, 4> order = {0, 1, 2, 3};
      std::stable_sort(order.begin(), order.end(),
                       [&](int x, int y) { return p.times[x] < p.times[y]; });
      double v = p.values[order[3]];
      if (kTime <= p.times[order[0]]) v = p.values[order[0]];
      for (size_t k = 0; k + 1 < 4; ++k) {
        const double t0 = p.times[order[k]];
        const double t1 = p.times[order[k + 1]];
        if (t0 <= kTime && kTime <= t1) {
          const double e = (kTime - t0) / (t1 - t0);
          v = (p.values[order[k + 1]] - p.values[order[k]]) * e + p.values[order[k]];
          break;
        }
      }
      out[i] = v;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_PlainKeyframeLoop)->Unit(benchmark::kMillisecond);

std::vector<r::StackItem> make_stack() {
  std::string text = "[";
  for (size_t i = 0; i < track_count(); ++i) {
    const std::string id = std::to_string(i);
    if (i) text += ",";
    text += R"({"kind":"effect","id":"fx-)" + id + R"(","type":"glow","enabled":true,"order":)" +
            id + R"(,"opacity":0.8,"blendMode":"screen","parameters":{"amount":1.5,"mix":0.5,)"
                 R"("tint":"#336699","points":[1,2,3]}})";
  }
  text += "]";
  return *r::stack_items_from_text(text);
}

void BM_ApplyAnimationToLayers(benchmark::State& state) {
  const auto items = make_stack();
  const auto values = *a::sample_animation_tracks(make_tracks(), kTime, item_ids());
  for (auto _ : state) {
    auto out = a::apply_animation_to_layers(items, 0, values);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_ApplyAnimationToLayers)->Unit(benchmark::kMillisecond);

void BM_DeepCopyStack(benchmark::State& state) {
  const auto items = make_stack();
  for (auto _ : state) {
    std::vector<r::StackItem> copy(items.begin(), items.end());
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_DeepCopyStack)->Unit(benchmark::kMillisecond);

}  // namespace
