// deps: qv_shared_frames
// A live frame of 1920 x 1080 posted into the editor's shared-frame ring (buffers in process
// memory, 8 slots of the 48 MiB a page's buffer has): the ring's lock, the free-slot search,
// the 24-byte header and the one copy of the 8,294,400 pixel bytes, with the page's presented
// report after each frame so that a slot is always free (the posts walk the ring in order).
// Set against a memcpy of the same bytes into a buffer already allocated (goal: within 1.1x of
// the memcpy), and against the same memcpy into eight buffers in turn, the ring's working set.
// Frames this large go into a slot with stores that bypass the cache.
// QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "shared_frames/in_process_buffers.h"
#include "shared_frames/shared_frame_ring.h"

namespace {

namespace sf = quorvane::shared_frames;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

constexpr std::uint64_t kRun = 1;
constexpr const char* kDocument = "bench-document";

const std::vector<std::uint8_t>& frame() {
  static const std::vector<std::uint8_t> pixels =
      quorvane::bench::photo_like_frame(dimension(1920), dimension(1080));
  return pixels;
}

void BM_PostLiveSharedFrame(benchmark::State& state) {
  sf::SharedFrameRings rings;
  sf::InProcessSharedBufferHost host;
  sf::SharedFrameRingRequest request;
  request.rings = &rings;
  request.editor_revision = sf::take_ring_init_revision(rings.editor_init_revision);
  request.document_generation = kDocument;
  bool installed = false;
  request.completion = sf::SharedFrameRingCompletion(
      [&installed](auto outcome) { installed = outcome && *outcome; });
  sf::install_shared_frame_ring(std::move(request), host);
  if (!installed || !sf::claim_shared_frame_ring(rings.editor, kDocument, kRun)) {
    state.SkipWithError("no ring");
    return;
  }
  const auto& pixels = frame();
  const std::uint32_t width = dimension(1920);
  const std::uint32_t height = dimension(1080);
  // Every slot written once, so that the timed posts find their pages mapped.
  std::uint64_t ordinal = 0;
  for (int i = 0; i < 8; ++i) {
    ++ordinal;
    sf::post_live_shared_frame(rings.editor, kDocument, kRun, ordinal, ordinal, width, height, 0,
                               pixels);
    sf::settle_shared_frame_slots(rings.editor, kRun, ordinal, false);
  }
  for (auto _ : state) {
    ++ordinal;
    const auto post = sf::post_live_shared_frame(rings.editor, kDocument, kRun, ordinal, ordinal,
                                                 width, height, 0, pixels);
    if (post.outcome != sf::kLivePostPosted) {
      state.SkipWithError("frame not posted");
      break;
    }
    state.PauseTiming();
    sf::settle_shared_frame_slots(rings.editor, kRun, ordinal, false);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_PostLiveSharedFrame)->Iterations(iterations(400))->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfThePixelBytes(benchmark::State& state) {
  quorvane::bench::time_memcpy_of(state, frame());
}
BENCHMARK(BM_MemcpyOfThePixelBytes)->Iterations(iterations(400))->Unit(benchmark::kMicrosecond);

// The same copy into eight destinations in turn, the ring's working set: together they are
// larger than the cache, which the single buffer of the row above is not.
void BM_MemcpyIntoEightRotatingBuffers(benchmark::State& state) {
  const auto& pixels = frame();
  std::vector<std::vector<std::uint8_t>> targets(8, std::vector<std::uint8_t>(pixels.size(), 1));
  std::size_t next = 0;
  for (auto _ : state) {
    std::memcpy(targets[next].data(), pixels.data(), pixels.size());
    benchmark::DoNotOptimize(targets[next].data());
    benchmark::ClobberMemory();
    next = (next + 1) % targets.size();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_MemcpyIntoEightRotatingBuffers)
    ->Iterations(iterations(400))
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
