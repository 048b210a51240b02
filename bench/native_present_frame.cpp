// deps: qv_native_present
// The page's raw frame for the native canvas, 1920 x 1080: `native_present_frame` from the
// request body to the mailbox's frame slot (header checks, hand-off admission, one copy of
// the pixels, the post), against a memcpy of the same 8,294,400 pixel bytes into a buffer
// already allocated. Goal: within 1.3x of the memcpy. Two cases of the real path: the
// worker keeps up (it takes each frame and, once presented, hands its buffer back, as the
// presentation worker does; its take and hand-back are timed too), and the page outpaces
// the worker (each post displaces the previous frame).
// QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "native_present/frame_commands.h"

namespace {

namespace np = quorvane::native_present;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

struct Frame {
  unsigned width = dimension(1920);
  unsigned height = dimension(1080);
  std::vector<std::uint8_t> pixels = quorvane::bench::photo_like_frame(width, height);
};

const Frame& frame() {
  static const Frame f;
  return f;
}

quorvane::shell::RawBody request_body() {
  const Frame& f = frame();
  quorvane::shell::RawBody body;
  for (unsigned v : {f.width, f.height}) {
    for (int i = 0; i < 4; ++i) body.bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  body.bytes.push_back(0);
  body.bytes.insert(body.bytes.end(), f.pixels.begin(), f.pixels.end());
  body.headers.push_back({std::string(np::kSessionHeader), "7"});
  body.headers.push_back({std::string(np::kHandoffNonceHeader), "3"});
  return body;
}

void begin_session(np::NativePresentation& presentation) {
  {
    std::lock_guard lifecycle(presentation.identity.lifecycle_mutex);
    np::begin_identity_session(presentation.identity, 7);
  }
  np::rebind_native_present_mailbox(presentation, 7);
}

void BM_NativePresentFrameWorkerKeepsUp(benchmark::State& state) {
  np::NativePresentation presentation(std::make_shared<np::NativePresentMailbox>());
  begin_session(presentation);
  const auto body = request_body();
  auto& mailbox = *presentation.mailbox();
  for (auto _ : state) {
    auto posted = np::native_present_frame(presentation, &body);
    if (!posted) state.SkipWithError(posted.error().c_str());
    auto work = mailbox.take();
    if (!work || !work->frame) {
      state.SkipWithError("no frame posted");
      break;
    }
    mailbox.finish(*work);
    mailbox.recycle(std::move(work->frame->source));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame().pixels.size()));
}
BENCHMARK(BM_NativePresentFrameWorkerKeepsUp)->Iterations(iterations(300))->Unit(benchmark::kMicrosecond);

void BM_NativePresentFrameDisplacing(benchmark::State& state) {
  np::NativePresentation presentation(std::make_shared<np::NativePresentMailbox>());
  begin_session(presentation);
  const auto body = request_body();
  for (auto _ : state) {
    auto posted = np::native_present_frame(presentation, &body);
    if (!posted) state.SkipWithError(posted.error().c_str());
  }
  if (!presentation.mailbox()->summary().frame_pending) state.SkipWithError("no frame posted");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame().pixels.size()));
}
BENCHMARK(BM_NativePresentFrameDisplacing)->Iterations(iterations(300))->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfThePixelBytes(benchmark::State& state) {
  const auto& pixels = frame().pixels;
  std::vector<std::uint8_t> target(pixels.size());
  for (auto _ : state) {
    std::memcpy(target.data(), pixels.data(), pixels.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_MemcpyOfThePixelBytes)->Iterations(iterations(300))->Unit(benchmark::kMicrosecond);

// The mailbox alternates between two frame buffers (the posted frame and the displaced one
// it reuses): the same memcpy over the same memory footprint, for a like-for-like figure.
void BM_MemcpyIntoTwoAlternatingBuffers(benchmark::State& state) {
  const auto& pixels = frame().pixels;
  std::vector<std::uint8_t> targets[2] = {std::vector<std::uint8_t>(pixels.size()),
                                          std::vector<std::uint8_t>(pixels.size())};
  std::size_t turn = 0;
  for (auto _ : state) {
    auto& target = targets[turn++ % 2];
    std::memcpy(target.data(), pixels.data(), pixels.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_MemcpyIntoTwoAlternatingBuffers)->Iterations(iterations(300))->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
