// deps: qv_commands
// Per-call overhead of `render_effect_stack` on a cached 3840 x 2160 frame: the whole command
// through the dispatcher (argument reading, generation, the walk served from the effect
// cache, the answer bytes, the final progress event), against one plain copy of the frame
// measured here too (goal: within 1.5x of the copy).
// QV_BENCH_SMOKE=1 shrinks the frame for the smoke run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <future>
#include <vector>

#include "bench_support.h"
#include "commands/render_commands.h"
#include "effects/dispatch/effect_dispatch.h"

namespace {

using namespace quorvane;

std::expected<effects::CpuArmResult, std::string> brighten(const effects::CpuArmCall& c) {
  effects::CpuFrame f{
      {c.request.pixels.begin(), c.request.pixels.end()}, c.request.width, c.request.height};
  for (size_t i = 0; i < f.pixels.size(); i += 4)
    f.pixels[i] = static_cast<uint8_t>(f.pixels[i] + 1);
  return effects::CpuArmResult{std::move(f)};
}
const effects::CpuEffectArm kArms[] = {{"glow", "", brighten}};
const effects::DispatchServices kDispatch{nullptr, nullptr, kArms, {}};
const renderer::WalkServices kServices{&kDispatch, {}, {}, {}};

shell::CommandResult invoke(shell::Dispatcher& d, const std::string& args) {
  std::promise<shell::CommandResult> done;
  auto fut = done.get_future();
  shell::Invoke call{
      "render_effect_stack", "main", args,
      shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  d.dispatch_command(call);
  return fut.get();
}

void BM_RenderCommandCached4k(benchmark::State& state) {
  const uint32_t w = bench::dimension(3840), h = bench::dimension(2160);
  image::ImageStateManager images;
  (void)images.set_blank_canvas(w, h, image::ColorSpace::Srgb, image::RgbaColor{10, 20, 30, 255});
  commands::RenderStates states;
  shell::Dispatcher dispatcher;
  commands::RenderCommandServices services;
  services.send_event = [](std::string_view, std::string_view) -> std::expected<void, std::string> {
    return {};
  };
  services.walk_services = &kServices;
  commands::register_render_commands(dispatcher, images, states, std::move(services));
  const std::string args =
      R"({"items":[{"kind":"effect","id":"a","type":"glow","enabled":true,"parameters":{},"order":0}],"scale":1})";
  if (auto first = invoke(dispatcher, args); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = invoke(dispatcher, args);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * 4);
}
BENCHMARK(BM_RenderCommandCached4k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stack walk entry alone on the same cached frame, to tell the command's own share.
void BM_RenderEntryCached4k(benchmark::State& state) {
  const uint32_t w = bench::dimension(3840), h = bench::dimension(2160);
  image::ImageStateManager images;
  (void)images.set_blank_canvas(w, h, image::ColorSpace::Srgb, image::RgbaColor{10, 20, 30, 255});
  commands::RenderStates states;
  renderer::EffectDescriptor e;
  e.id = "a";
  e.type = "glow";
  e.enabled = true;
  e.parameters = json::Value::object();
  renderer::RenderInputs in;
  in.items = {renderer::StackItem{std::move(e)}};
  in.image_state = &images;
  in.effect_cache = &states.cache;
  in.last_render = &states.last_render;
  in.last_stack = &states.last_stack;
  in.temporal_frames = &states.temporal_frames;
  in.services = &kServices;
  if (auto first = renderer::render_stack_temporal(in); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = renderer::render_stack_temporal(in);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RenderEntryCached4k)->Unit(benchmark::kMillisecond);

void BM_CopyFrame4k(benchmark::State& state) {
  const size_t n = size_t{bench::dimension(3840)} * bench::dimension(2160) * 4;
  std::vector<uint8_t> src(n, 7);
  for (auto _ : state) {
    std::vector<uint8_t> dst(src);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_CopyFrame4k)->Unit(benchmark::kMillisecond);

}  // namespace
