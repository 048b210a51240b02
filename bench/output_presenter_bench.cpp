// deps: qv_output_presenter qv_gpu qv_logging qv_base
// The output presenter's final hand-off at 1920 x 1080 on the machine's Vulkan driver
// (lavapipe unless the caller chose one), set beside a memcpy of the same 8,294,400 bytes
// between buffers already allocated that the turn before did not touch. Goal: within 3x of
// the memcpy.
// - BM_TargetHandOff times the hand-off alone, on the presenter's own path: the copy of a
//   composed BGRA8 target into the map-read buffer, the wait for it, the one copy out of the
//   mapped buffer into image bytes taken from the pool, and the hand to the window's image
//   slot, which gives the image it replaces back to the pool as the GTK host does.
// - BM_PresenterHandOff times a clear job through the presenter thread: the request, the
//   clear pass drawn by lavapipe, the same hand-off, and the wait for the job's answer.
// - BM_PresentByteFrame times whole frames, a byte frame every turn: admitted, uploaded,
//   drawn and handed off (frames presented per second). Its frame is a fresh copy every turn;
//   BM_PresentPooledByteFrame writes it into a buffer from a pool that the presenter gives it
//   back to after the upload, as the native presentation mailbox and worker do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "bench_support.h"
#include "output_presenter/presenter.h"
#include "output_presenter/surface_presenter.h"
#include "output_presenter/target_readback.h"

namespace {

using namespace quorvane::output_presenter;

const bool kDriverChosen = quorvane::bench::choose_software_vulkan_driver(__FILE__);

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// A window whose one image slot takes the newest image, as the GTK host's does.
class MailboxSurface : public PresentSurface {
 public:
  std::string label() const override { return "main"; }
  bool is_live() const override { return true; }
  std::pair<uint32_t, uint32_t> client_size() const override { return {kWidth, kHeight}; }
  SurfaceCapabilities capabilities() const override {
    return {{SurfaceFormat::bgra8_unorm, SurfaceFormat::rgba8_unorm},
            {SurfacePresentMode::mailbox},
            {SurfaceAlphaMode::opaque}};
  }
  SurfaceAcquisition acquire() override { return SurfaceAcquisition::success; }
  void present(PresentedImage image) override {
    std::lock_guard lock(mutex_);
    give_back_image_bytes(slot_);
    slot_ = std::move(image);
  }
  void clear() override {}

 private:
  std::mutex mutex_;
  PresentedImage slot_;
};

struct Running {
  MailboxSurface surface;
  WindowsOutputPresenter presenter;
  std::string error;
  Running() {
    WindowsPresenterStartRequest request;
    request.timeout_seconds = 300;
    request.host = &surface;
    request.activation = 1;
    request.session = 1;
    request.initial_width = request.initial_height = 1;
    auto started = start_native_surface_presenter(request, {});
    if (!started) {
      error = started.error().text();
      return;
    }
    presenter = *started;
  }
  ~Running() {
    if (presenter.record) (void)shutdown_windows_output_presenter(presenter, std::chrono::seconds(60));
  }
};

void BM_PresenterHandOff(benchmark::State& state) {
  Running running;
  if (!running.error.empty()) {
    state.SkipWithError(running.error.c_str());
    return;
  }
  auto& record = *running.presenter.record;
  for (auto _ : state) {
    auto generation = request_output_clear(record);
    if (!generation || !wait_output_clear(record, *generation, std::chrono::seconds(60))) {
      state.SkipWithError("clear failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_PresenterHandOff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TargetHandOff(benchmark::State& state) {
  auto context = quorvane::gpu::shared_gpu_context();
  if (!context) {
    state.SkipWithError(context.error().c_str());
    return;
  }
  namespace wgpu = quorvane::gpu::wgpu;
  auto target = quorvane::gpu::make_texture(
      **context, kWidth, kHeight, wgpu::TextureFormat::BGRA8Unorm,
      wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::CopySrc, 1, "bench.target");
  if (!target) {
    state.SkipWithError(target.error().c_str());
    return;
  }
  MailboxSurface surface;
  TargetReadback readback(*context);
  readback.resize(kWidth, kHeight);
  for (auto _ : state) {
    if (auto handed = readback.hand_off(target->texture.get(), false, std::nullopt, surface);
        !handed) {
      state.SkipWithError(handed.error().c_str());
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_TargetHandOff)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each turn copies between a source and a destination that no turn of the last eleven
// touched: twelve pairs of frames (190 MiB) are well past the last-level cache, so the copy
// runs from and to memory as the hand-off's does, not from a cache-hot frame. Every page is
// faulted in before timing, as the hand-off's pooled images and mapped buffers are.
void BM_MemcpyFrameBytes(benchmark::State& state) {
  constexpr size_t kPairs = 12;
  const size_t frame_bytes = size_t{kWidth} * kHeight * 4;
  std::vector<std::vector<uint8_t>> from(kPairs, std::vector<uint8_t>(frame_bytes, 0x5a));
  std::vector<std::vector<uint8_t>> to(kPairs, std::vector<uint8_t>(frame_bytes, 0));
  size_t turn = 0;
  for (auto _ : state) {
    const size_t pair = turn++ % kPairs;
    std::memcpy(to[pair].data(), from[pair].data(), frame_bytes);
    benchmark::DoNotOptimize(to[pair].data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * frame_bytes);
}
BENCHMARK(BM_MemcpyFrameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void present_byte_frames(benchmark::State& state, bool pooled) {
  Running running;
  if (!running.error.empty()) {
    state.SkipWithError(running.error.c_str());
    return;
  }
  auto& record = *running.presenter.record;
  std::vector<uint8_t> frame(size_t{kWidth} * kHeight * 4, 0x40);
  auto pool = std::make_shared<quorvane::base::ByteBufferPool>(2);
  uint64_t sequence = 0;
  for (auto _ : state) {
    PresentFrameHeader header;
    header.activation = header.session = 1;
    header.sequence = ++sequence;
    header.width = kWidth;
    header.height = kHeight;
    std::vector<uint8_t> bytes;
    if (pooled) {
      bytes = pool->take(frame.size());
      std::memcpy(bytes.data(), frame.data(), frame.size());
    } else {
      bytes = frame;
    }
    if (!enqueue_present_job(record, header, std::nullopt, std::move(bytes), pooled ? pool : nullptr) ||
        !wait_presented_through(record, 1, 1, sequence, std::chrono::seconds(60))) {
      state.SkipWithError("present failed");
      return;
    }
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PresentByteFrame(benchmark::State& state) {
  present_byte_frames(state, false);
}
BENCHMARK(BM_PresentByteFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PresentPooledByteFrame(benchmark::State& state) {
  present_byte_frames(state, true);
}
BENCHMARK(BM_PresentPooledByteFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
