// deps: qv_realtime_output
// A Canvas Output frame of 1920 x 1080 from the live render pump to the native presenter: the
// pump stages its borrowed RGBA bytes (the one copy of the pixels) and accepts its own
// candidate, which takes the next native sequence, stamps the accept and enqueues the job on a
// presenter stand-in that takes every job at once and drops it. Set against a memcpy of the
// same 8,294,400 bytes into a buffer already allocated. Goal: within 1.3x of the memcpy, with
// the virtual camera off. With the camera running, each accept adds the camera's copy of the
// pixels (a stand-in slot that keeps the newest copy).
// QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "realtime_output/native_scheduling.h"
#include "realtime_output/staging.h"

namespace {

namespace ro = quorvane::realtime_output;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

constexpr uint64_t kGeneration = 1;
constexpr uint64_t kOwner = 11;

struct Frame {
  unsigned width = dimension(1920);
  unsigned height = dimension(1080);
  std::vector<std::uint8_t> pixels = quorvane::bench::photo_like_frame(width, height);
};

const Frame& frame() {
  static const Frame f;
  return f;
}

class TakesAtOnce final : public ro::CanvasOutputPresenter {
public:
  uint64_t free_capacity() override { return 8; }
  std::expected<void, std::string> enqueue(const ro::CanvasOutputPresentJob&,
                                           ro::RealtimeOutputFramePayload payload) override {
    benchmark::DoNotOptimize(payload);
    return {};
  }
  std::expected<void, std::string> wait(uint64_t, uint64_t, uint64_t, ro::Clock::duration) override {
    return {};
  }
  std::optional<ro::NativePresentAckModes> ack_modes() const override { return std::nullopt; }
  std::expected<void, std::string> request_resize(uint32_t, uint32_t) override { return {}; }
  void close() override {}
  std::expected<void, std::string> shutdown(ro::Clock::duration) override { return {}; }
};

class CameraSlot final : public ro::CameraFrameSink {
public:
  bool running() const override { return true; }
  void submit(ro::RealtimeOutputFramePayload copy, uint32_t, uint32_t, uint8_t) override {
    pending = std::move(copy);
  }
  ro::RealtimeOutputFramePayload pending;
};

void open_output(ro::RealtimeOutputState& state, bool camera) {
  {
    auto core = state.lock_main();
    core->open = true;
    core->ready = true;
    core->activation_generation = kGeneration;
    core->document_generation = "bench";
    core->transport_nonce = 1;
    ro::begin_presentation_session(*core, 0);
    if (camera) core->camera = std::make_shared<CameraSlot>();
  }
  state.live.store(true);
  ro::install_native_presenter(state, kGeneration, "bench", 1,
                               {nullptr, std::make_shared<TakesAtOnce>(), kGeneration});
}

void stage_and_accept(benchmark::State& state, bool camera) {
  ro::RealtimeOutputState output;
  open_output(output, camera);
  const Frame& f = frame();
  uint64_t sequence = 0;
  std::string candidate;
  for (auto _ : state) {
    candidate = "live-render-pump:" + std::to_string(kOwner) + ":" + std::to_string(++sequence);
    auto staged = ro::stage_live_producer_frame_bytes(&output, kGeneration, kOwner, candidate,
                                                      f.width, f.height, 0, f.pixels);
    if (!staged || *staged != ro::RealtimeOutputStagingOutcome::Staged) {
      state.SkipWithError("frame not staged");
      break;
    }
    auto scheduled = ro::schedule_live_producer_frame(&output, kOwner, candidate);
    if (!scheduled || !scheduled->has_value()) {
      state.SkipWithError("frame not accepted");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.pixels.size()));
}

void BM_CanvasOutputStageAndAccept(benchmark::State& state) {
  stage_and_accept(state, false);
}
BENCHMARK(BM_CanvasOutputStageAndAccept)->Iterations(iterations(300))->Unit(benchmark::kMicrosecond);

void BM_CanvasOutputStageAndAcceptCameraRunning(benchmark::State& state) {
  stage_and_accept(state, true);
}
BENCHMARK(BM_CanvasOutputStageAndAcceptCameraRunning)
    ->Iterations(iterations(300))
    ->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfThePixelBytes(benchmark::State& state) {
  quorvane::bench::time_memcpy_of(state, frame().pixels);
}
BENCHMARK(BM_MemcpyOfThePixelBytes)->Iterations(iterations(300))->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
