// deps: qv_renderer
// A five-item 1080p stack through the GPU-resident walk against the CPU walk, on the
// machine's Vulkan driver (Mesa's lavapipe from scripts/setup when no other driver is
// chosen). Two stacks: CPU effects with blended composites (the resident walk composites
// on the GPU and reads each effect's input back), and effects that the resident executor
// takes (the tests' tint, recorded with the layer compositor), where frames stay on the GPU
// until the final read-back. A third stack puts a 3D scene over a tinted photo, its image
// plane's relief driven by an embedded field stack drawn over the running frame: the
// resident walk keeps the field and the frame on the GPU, the CPU walk draws the field on the
// CPU and the scene renderer uploads both. The effect cache is off, so every frame renders every item. lavapipe
// runs on the CPU: the figures show the resident path's overheads, not a GPU's speed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "renderer/resident/resident_walk.h"
#include "renderer/stack/stack_normalize.h"
#include "../tests/renderer/resident_test_effects.h"
#include "../tests/renderer/resident_test_scene.h"

namespace {

using namespace quorvane;
using namespace quorvane::renderer;
using namespace quorvane::renderer::resident_test;

// The software Vulkan driver in build/lavapipe unless the caller chose one.
const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

const bool kSmoke = std::getenv("QV_BENCH_SMOKE") != nullptr;
const uint32_t kWidth = kSmoke ? 192 : 1920;
const uint32_t kHeight = kSmoke ? 108 : 1080;

std::string item(int i, const std::string& type, const std::string& params,
                 const std::string& composite) {
  return R"({"kind":"effect","id":"e)" + std::to_string(i) + R"(","type":")" + type +
         R"(","enabled":true,"order":)" + std::to_string(i) + R"(,"parameters":)" + params +
         composite + "}";
}

std::vector<StackItem> cpu_effect_stack() {
  const std::string text =
      "[" + item(0, "lut", "{}", "") + "," +
      item(1, "filter", R"({"effectType":"invert"})", R"(,"blendMode":"screen","opacity":0.5)") +
      "," +
      item(2, "filter", R"({"effectType":"posterize","posterizeLevels":5})",
           R"(,"blendMode":"overlay","opacity":0.7)") +
      "," +
      item(3, "filter", R"({"effectType":"solarize"})",
           R"(,"blendMode":"difference","opacity":0.5)") +
      "," + item(4, "filter", R"({"effectType":"invert"})", R"(,"opacity":0.8)") + "]";
  return normalize_stack_items(*stack_items_from_text(text));
}

std::vector<StackItem> resident_effect_stack() {
  std::string text = "[" + item(0, "lut", "{}", "");
  const char* blends[] = {"screen", "multiply", "difference", "overlay"};
  for (int i = 1; i < 5; ++i) {
    text += "," + item(i, "glow", R"({"r":)" + std::to_string(40 * i) + "}",
                       std::string(R"(,"opacity":0.7,"blendMode":")") + blends[i - 1] + "\"");
  }
  return normalize_stack_items(*stack_items_from_text(text + "]"));
}

std::vector<StackItem> scene_field_stack() {
  const std::string tint = R"({"r":250,"g":190,"b":120})";
  const std::string text = "[" + item(0, "lut", "{}", "") + "," + item(1, "glow", tint, "") + "," +
                           scene(2, field_stack("image", item(9, "glow", tint, ""))) + "]";
  return normalize_stack_items(*stack_items_from_text(text));
}

StackRenderRequest request(std::vector<StackItem> items) {
  StackRenderRequest r;
  r.items = std::move(items);
  r.width = kWidth;
  r.height = kHeight;
  r.cache_enabled = false;
  return r;
}

StackRenderOptions options(const WalkServices& services) {
  StackRenderOptions o;
  o.services = &services;
  return o;
}

void run(benchmark::State& state, std::vector<StackItem> (*make)(), bool resident,
         const WalkServices& services = walk_services()) {
  auto env = shared_resident_env();
  if (!env) {
    state.SkipWithError(("no GPU: " + env.error()).c_str());
    return;
  }
  env->resident = &resident_services();
  // The tint, and every effect the editor offers to its executor (which has no arm for the
  // filters of the first stack and hands them back).
  env->eligible = [](std::string_view type, const qj::Value& p, uint32_t w, uint32_t h, float s) {
    return tint_eligible(type, p, w, h, s) || editor_eligible(type, p, w, h, s);
  };
  ResidentWalkStats stats;
  env->stats = &stats;
  register_resident_stack_walker(std::nullopt);
  const StackRenderRequest r = request(make());
  for (auto _ : state) {
    auto out = resident ? render_stack_resident(r, options(services), *env)
                        : render_temporal_site_history(r, options(services));
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->frame.bytes);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  if (resident && state.iterations() > 0) {
    state.counters["downloads_per_frame"] = double(stats.downloads) / double(state.iterations());
  }
}

void BM_CpuEffects_CpuWalk(benchmark::State& s) { run(s, cpu_effect_stack, false); }
void BM_CpuEffects_ResidentWalk(benchmark::State& s) { run(s, cpu_effect_stack, true); }
void BM_ResidentEffects_CpuWalk(benchmark::State& s) { run(s, resident_effect_stack, false); }
void BM_ResidentEffects_ResidentWalk(benchmark::State& s) { run(s, resident_effect_stack, true); }

void BM_SceneFieldStack_CpuWalk(benchmark::State& s) {
  run(s, scene_field_stack, false, scene_services());
}
void BM_SceneFieldStack_ResidentWalk(benchmark::State& s) {
  run(s, scene_field_stack, true, scene_services());
}

BENCHMARK(BM_CpuEffects_CpuWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuEffects_ResidentWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResidentEffects_CpuWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResidentEffects_ResidentWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneFieldStack_CpuWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneFieldStack_ResidentWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
