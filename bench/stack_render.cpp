// deps: qv_renderer
// The cached CPU stack walk and the normal-mode composite:
//   - re-render of a 1920 x 1080 stack of 10 items that are all in the effect cache
//     (goal: under 1 ms);
//   - normal "over" of two 3840 x 2160 layers with varied alpha, against a plain memcpy of
//     one frame measured here too (goal: within 2x of the memcpy);
//   - the frame-buffer pool: a composite into a fresh frame, into a frame taken from the
//     pool, and an uncached 1920 x 1080 walk of composites with the pool off and on.
// QV_BENCH_SMOKE=1 shrinks the frames for the smoke run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "effects/dispatch/effect_dispatch.h"
#include "pixel/blend.h"
#include "pixel/frame_pool.h"
#include "renderer/render/stack_walk.h"

namespace {

using namespace quorvane;
using namespace quorvane::renderer;

std::expected<effects::CpuArmResult, std::string> brighten(const effects::CpuArmCall& c) {
  effects::CpuFrame f{
      {c.request.pixels.begin(), c.request.pixels.end()}, c.request.width, c.request.height};
  for (size_t i = 0; i < f.pixels.size(); i += 4)
    f.pixels[i] = static_cast<uint8_t>(f.pixels[i] + 1);
  return effects::CpuArmResult{std::move(f)};
}

const effects::CpuEffectArm kArms[] = {{"glow", "", brighten}};
const effects::DispatchServices kDispatch{nullptr, nullptr, kArms, {}};
const WalkServices kServices{&kDispatch, {}, {}, {}};

std::vector<uint8_t> random_frame(size_t pixels, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(pixels * 4);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void BM_CachedStackRerender(benchmark::State& state) {
  const uint32_t w = bench::dimension(1920), h = bench::dimension(1080);
  EffectCache cache;
  StackWalkContext ctx;
  ctx.cache = &cache;
  ctx.canvas_width = w;
  ctx.canvas_height = h;
  ctx.services = &kServices;
  std::vector<StackItem> items;
  for (int i = 0; i < 10; ++i) {
    EffectDescriptor e;
    e.id = "layer-" + std::to_string(i);
    e.type = "glow";
    e.enabled = true;
    e.parameters = {{"strength", i}, {"radius", 4.5}, {"color", "#ffaa00"}};
    items.push_back(StackItem{std::move(e)});
  }
  WalkFrame input{share_bytes(random_frame(size_t{w} * h, 1)), w, h};
  if (!render_nested_stack_cached(items, input, ctx, std::nullopt))
    state.SkipWithError("walk failed");
  for (auto _ : state) {
    auto out = render_nested_stack_cached(items, input, ctx, std::nullopt);
    benchmark::DoNotOptimize(out);
  }
  state.counters["hits_per_render"] =
      static_cast<double>(cache.hits.load()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CachedStackRerender)->Unit(benchmark::kMicrosecond);

struct Frames {
  std::vector<uint8_t> base, layer, dst;
  Frames() {
    const size_t n = size_t{bench::dimension(3840)} * bench::dimension(2160);
    base = random_frame(n, 2);
    layer = random_frame(n, 3);
    dst.resize(base.size());
  }
};
Frames& frames() {
  static Frames f;
  return f;
}

void BM_FrameMemcpy(benchmark::State& state) {
  Frames& f = frames();
  for (auto _ : state) {
    std::memcpy(f.dst.data(), f.base.data(), f.base.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.base.size()));
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NormalOver(benchmark::State& state) {
  Frames& f = frames();
  const float opacity = static_cast<float>(state.range(0)) / 100.0f;
  for (auto _ : state) {
    auto out = pixel::composite_normal_over(f.base, f.layer, opacity);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.base.size()));
}
BENCHMARK(BM_NormalOver)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Into a kept buffer, as the memcpy above writes into one.
void BM_NormalOverInto(benchmark::State& state) {
  Frames& f = frames();
  const float opacity = static_cast<float>(state.range(0)) / 100.0f;
  for (auto _ : state) {
    pixel::composite_normal_over_into(f.base, f.layer, opacity, f.dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.base.size()));
}
BENCHMARK(BM_NormalOverInto)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlendScreen(benchmark::State& state) {
  Frames& f = frames();
  for (auto _ : state) {
    auto out = pixel::blend_layer_pixels(f.base, f.layer, 1.0f, "screen");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BlendScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

// A composite as the walk made it before the pool: into a fresh zeroed frame.
void BM_NormalOverFreshFrame(benchmark::State& state) {
  Frames& f = frames();
  for (auto _ : state) {
    std::vector<uint8_t> out(f.base.size());
    pixel::composite_normal_over_into(f.base, f.layer, 0.5f, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.base.size()));
}
BENCHMARK(BM_NormalOverFreshFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the frame taken from the pool and shared as the walk shares it; the
// release at the end of each round hands the buffer back.
void BM_NormalOverPooledFrame(benchmark::State& state) {
  Frames& f = frames();
  pixel::FramePool& pool = pixel::frame_pool();
  pool.clear();
  for (auto _ : state) {
    std::vector<uint8_t> out = pool.acquire(f.base.size());
    pixel::composite_normal_over_into(f.base, f.layer, 0.5f, out);
    SharedBytes shared = pool.share(std::move(out));
    benchmark::DoNotOptimize(shared->data());
  }
  state.counters["reused"] = static_cast<double>(pool.stats().reused);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.base.size()));
}
BENCHMARK(BM_NormalOverPooledFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// An uncached walk of six half-opacity items at 1920 x 1080: every item makes a composite
// frame. Arg 0: pool off (fresh frames); 1: pool on.
void BM_UncachedWalkComposites(benchmark::State& state) {
  const uint32_t w = bench::dimension(1920), h = bench::dimension(1080);
  pixel::FramePool& pool = pixel::frame_pool();
  pool.clear();
  pool.set_enabled(state.range(0) != 0);
  StackWalkContext ctx;
  ctx.canvas_width = w;
  ctx.canvas_height = h;
  ctx.services = &kServices;
  std::vector<StackItem> items;
  for (int i = 0; i < 6; ++i) {
    EffectDescriptor e;
    e.id = "layer-" + std::to_string(i);
    e.type = "glow";
    e.enabled = true;
    e.opacity = 0.5f;
    items.push_back(StackItem{std::move(e)});
  }
  ctx.item_count = static_cast<uint32_t>(items.size());
  WalkFrame input{share_bytes(random_frame(size_t{w} * h, 4)), w, h};
  for (auto _ : state) {
    auto out = render_nested_stack_cached(items, input, ctx, std::nullopt);
    if (!out) state.SkipWithError("walk failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["reused_per_walk"] =
      static_cast<double>(pool.stats().reused) / static_cast<double>(state.iterations());
  pool.set_enabled(true);
}
BENCHMARK(BM_UncachedWalkComposites)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
