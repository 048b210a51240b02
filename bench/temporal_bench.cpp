// deps: qv_effects_temporal qv_effects_lut qv_gpu qv_renderer
// The temporal history effects and the lookup-table effect on a 3840 x 2160 frame: long
// exposure over a 16-frame history through the CPU kernel, the packing of 16 new frames, and
// the film-look table through the CPU kernel and the GPU pass; the motion trails (the
// directional-gather program, GPU only) at 1280 x 720 with the samples of quality tier 2. Sixteen 4K frames (531 MB)
// exceed the largest storage binding of most devices (128 MB on lavapipe), where the effect
// takes its CPU kernel; the GPU program over 16 frames is measured at 1280 x 720 (59 MB),
// beside the CPU kernel at that size (its packed history reused, as when the same frames
// come again). The GPU runs on the
// machine's Vulkan driver (Mesa's lavapipe from scripts/setup when no other is chosen), which
// runs on the CPU: those figures show the GPU path's overheads, not a GPU's speed.
// Live playback of a 1280 x 720 stack with a 16-frame long exposure, one frame naming the one before,
// through the render entry: the CPU frame store (each frame's capture copied out, the
// history rebuilt, packed and uploaded) against the resident temporal mode (the capture
// copied into the site's GPU ring, the ring bound in place); both read back the final frame.
// QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>
#include <vector>

#include "bench_support.h"
#include "effects/lut/film_looks.h"
#include "effects/lut/lut_effect.h"
#include "effects/temporal/motion_trails.h"
#include "effects/temporal/temporal_effects.h"
#include "effects/temporal/temporal_history.h"
#include "gpu/context/gpu_context.h"
#include "image/image_state.h"
#include "renderer/render/cancellation.h"
#include "renderer/render/render_entry.h"
#include "renderer/resident/resident_walk.h"

namespace {

namespace fx = quorvane::effects;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

// The software Vulkan driver in build/lavapipe unless the caller chose one.
const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

struct Size {
  uint32_t w, h;
};
Size uhd() { return {dimension(3840), dimension(2160)}; }
Size hd() { return {dimension(1280), dimension(720)}; }
uint32_t W() { return uhd().w; }
uint32_t H() { return uhd().h; }

struct Frames {
  std::vector<uint8_t> current;
  std::vector<std::vector<uint8_t>> history[2];  // two sets, different buffers
};

const Frames& frames_of(Size size) {
  static std::map<std::pair<uint32_t, uint32_t>, Frames> cache;
  Frames& f = cache[{size.w, size.h}];
  if (f.current.empty()) {
    f.current = quorvane::bench::photo_like_frame(size.w, size.h);
    for (int set = 0; set < 2; ++set) {
      for (unsigned k = 0; k < 16; ++k) {
        f.history[set].push_back(quorvane::bench::photo_like_frame(size.w, size.h, 24 + set + k % 3));
      }
    }
  }
  return f;
}

const std::vector<uint8_t>& frame() { return frames_of(uhd()).current; }

std::vector<std::span<const uint8_t>> spans(Size size, int set) {
  const auto& h = frames_of(size).history[set];
  return {h.begin(), h.end()};
}

fx::TemporalHistoryParams long_exposure_block(Size size) {
  fx::TemporalLongExposureParameters p;
  p.frames = 16;
  return fx::temporal_long_exposure_params(p, size.w, size.h, 16);
}

bool gpu_ready(benchmark::State& state) {
  auto context = quorvane::gpu::shared_gpu_context();
  if (!context) state.SkipWithError(context.error().c_str());
  return static_cast<bool>(context);
}

void long_exposure_cpu(benchmark::State& state, Size size) {
  const auto block = long_exposure_block(size);
  const auto history = spans(size, 0);
  const auto& current = frames_of(size).current;
  for (auto _ : state) {
    auto out = fx::temporal_history_effects_cpu(block, current, history);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(current.size()) * 17);
}
void BM_LongExposure16Cpu4k(benchmark::State& state) { long_exposure_cpu(state, uhd()); }
BENCHMARK(BM_LongExposure16Cpu4k)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));
void BM_LongExposure16Cpu720p(benchmark::State& state) { long_exposure_cpu(state, hd()); }
BENCHMARK(BM_LongExposure16Cpu720p)->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

void BM_LongExposure16Gpu720p(benchmark::State& state) {
  if (!gpu_ready(state)) return;
  const Size size = hd();
  const auto block = long_exposure_block(size);
  const auto history = spans(size, 0);
  const auto& current = frames_of(size).current;
  for (auto _ : state) {
    auto out = fx::encode_temporal_history_effects_pass(block, current, history);
    if (!out) {
      state.SkipWithError("the history pass did not run");
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(current.size()) * 17);
}
BENCHMARK(BM_LongExposure16Gpu720p)->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

void BM_PackHistory16(benchmark::State& state) {
  const auto a = spans(uhd(), 0), b = spans(uhd(), 1);
  const uint64_t length = frame().size();
  int set = 0;
  for (auto _ : state) {
    auto packed = fx::pack_temporal_history(length, set == 0 ? a : b);
    benchmark::DoNotOptimize(packed->data());
    set ^= 1;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length) * 16);
}
BENCHMARK(BM_PackHistory16)->Unit(benchmark::kMillisecond)->Iterations(iterations(6));

fx::ResolvedLut portra() {
  fx::LutParameters p;
  return *fx::film_emulation_lut(p);
}

void BM_Lut4kCpu(benchmark::State& state) {
  const fx::ResolvedLut lut = portra();
  std::vector<uint8_t> px = frame();
  for (auto _ : state) {
    px = frame();
    fx::lut_kernel(px, lut, 1.0f);
    benchmark::DoNotOptimize(px.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(px.size()));
}
BENCHMARK(BM_Lut4kCpu)->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

void BM_Lut4kGpu(benchmark::State& state) {
  if (!gpu_ready(state)) return;
  const fx::ResolvedLut lut = portra();
  for (auto _ : state) {
    auto out = fx::lut_gpu(frame(), W(), H(), lut, 1.0f);
    if (!out) {
      state.SkipWithError("the LUT pass did not run");
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame().size()));
}
BENCHMARK(BM_Lut4kGpu)->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

void BM_MotionTrailsGpu720p(benchmark::State& state) {
  if (!gpu_ready(state)) return;
  const Size size = hd();
  const auto& current = frames_of(size).current;
  fx::MotionTrailsParameters p;
  p.highlightThreshold = 0.5f;
  const uint32_t samples = fx::motion_trails_samples_for_tier(2);
  (void)quorvane::gpu::shared_dir_gather_pipeline();  // the registry's build stays outside
  for (auto _ : state) {
    auto out = fx::apply_motion_trails(current, size.w, size.h, p, samples);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(current.size()));
}
BENCHMARK(BM_MotionTrailsGpu720p)->Unit(benchmark::kMillisecond)->Iterations(iterations(5));

// One live-playback frame after another through the render entry, each naming the one
// before; 16 frames are rendered first so the history is full.
void live_long_exposure(benchmark::State& state, bool resident) {
  namespace r = quorvane::renderer;
  if (!gpu_ready(state)) return;
  const Size size = hd();
  quorvane::image::ImageStateManager image;
  if (!image.set_blank_canvas(size.w, size.h, quorvane::image::ColorSpace::Srgb, std::nullopt)) {
    state.SkipWithError("no canvas");
    return;
  }
  r::register_resident_stack_walker(r::make_resident_stack_walker());
  r::set_gpu_residency(resident);
  r::TemporalFrameStore store;
  r::LastRenderState last_render;
  r::LastStackState last_stack;
  r::EffectDescriptor echo;
  echo.id = "exposure";
  echo.type = "temporal_long_exposure";
  echo.enabled = true;
  echo.parameters = quorvane::json::Value{{"frames", 16}};
  std::optional<uint64_t> previous;
  auto render = [&]() -> bool {
    r::RenderInputs in;
    in.items = {r::StackItem{echo}};
    in.image_state = &image;
    in.last_render = &last_render;
    in.last_stack = &last_stack;
    in.temporal_frames = &store;
    in.for_animation = true;
    in.realtime_playback = true;
    in.policy = r::StackStorePolicy::skip;
    in.store_temporal_frame = true;
    in.temporal_previous_generation = previous;
    in.generation = r::take_render_generation();
    r::announce_render(in.generation, false);
    r::RenderScope scope(in.generation, false);
    auto out = r::render_stack_temporal(in);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return false;
    }
    benchmark::DoNotOptimize(out->data());
    previous = in.generation;
    return true;
  };
  for (int i = 0; i < 16; ++i) {
    if (!render()) return;
  }
  for (auto _ : state) {
    if (!render()) break;
  }
  r::set_gpu_residency(true);
  r::register_resident_stack_walker(std::nullopt);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size.w) * size.h * 4);
}
void BM_LiveLongExposure16CpuStore720p(benchmark::State& state) { live_long_exposure(state, false); }
BENCHMARK(BM_LiveLongExposure16CpuStore720p)->Unit(benchmark::kMillisecond)->Iterations(iterations(10));
void BM_LiveLongExposure16Resident720p(benchmark::State& state) { live_long_exposure(state, true); }
BENCHMARK(BM_LiveLongExposure16Resident720p)->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

}  // namespace
