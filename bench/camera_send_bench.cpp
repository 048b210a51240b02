// deps: quorvane_camera qv_camera_channel
// The camera library's send: fwSendFrame of one 1920 x 1080 BGR24 frame (6,220,800 bytes) into
// the channel, against a memcpy of the same bytes. The send is one copy under the named lock,
// so it should stay within 1.1x of the copy. With a receiver attached the receiver's heartbeat
// takes the lock every 20 ms as well.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "camera/frame_buffer.h"
#include "camera/framewell_api.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kWidth) * kHeight * 3;

// A private runtime folder, so that the benchmark never meets a running editor's camera; removed
// at exit. It is made on tmpfs (/dev/shm) where there is one, as a desktop session's runtime
// folder is: on a disk-backed folder the kernel's write-back of the dirty block adds to the send.
struct PrivateRuntime {
  std::filesystem::path dir;
  PrivateRuntime() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "qvbench-camera-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    dir = tmpl;
    ::setenv("XDG_RUNTIME_DIR", tmpl.c_str(), 1);
  }
  ~PrivateRuntime() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
} privateRuntime;

std::vector<std::uint8_t> testFrame() {
  std::vector<std::uint8_t> frame(kFrameBytes);
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<std::uint8_t>(i * 7 + i / 5760);
  return frame;
}

void sendFrames(benchmark::State& state, bool withReceiver) {
  const std::vector<std::uint8_t> frame = testFrame();
  FramewellCameraHandle camera = fwCreateCamera(kWidth, kHeight, 30.0f);
  if (camera == nullptr) {
    state.SkipWithError("fwCreateCamera failed");
    return;
  }
  {
    framewell::FrameBuffer receiver;
    if (withReceiver) receiver = framewell::FrameBuffer::open();
    for (auto _ : state) {
      fwSendFrame(camera, frame.data());
      benchmark::ClobberMemory();
    }
  }
  fwDeleteCamera(camera);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFrameBytes));
}

void BM_FwSendFrame(benchmark::State& state) {
  sendFrames(state, false);
}
BENCHMARK(BM_FwSendFrame)->Unit(benchmark::kMicrosecond);

void BM_FwSendFrameWithReceiver(benchmark::State& state) {
  sendFrames(state, true);
}
BENCHMARK(BM_FwSendFrameWithReceiver)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfFrame(benchmark::State& state) {
  quorvane::bench::time_memcpy_of(state, testFrame());
}
BENCHMARK(BM_MemcpyOfFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
