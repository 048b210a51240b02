// deps: qv_audio
// The capture thread's own CPU time over 60 s of wall time, as a session runs it: two live
// inputs (a 120 BPM click pattern and a 440 Hz tone, pushed into their rings every 10 ms by
// a feeder thread, as device callbacks would), one playing file input (a prepared WAV),
// listening on, the tempo grid on in automatic mode (the live beat model on its own thread,
// not counted). The capture thread reads its CPU clock in every frame-sink call; the share is
// that CPU time over the wall time between the first and the last call. Goal: under 5 % of
// one core. Counters: cpu_percent, updates, analysed_secs (the newest frame's analysis time),
// ring_drops (samples the feeder could not
// push). --wall_secs=N sets the wall time; QV_BENCH_SMOKE=1 runs 3 s.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture/live_capture.h"
#include "bench_support.h"

namespace {

namespace cap = quorvane::audio::capture;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The wall time of the run: --wall_secs=N, else 60 s (3 s in smoke mode).
double g_wall_secs = 0.0;
double wall_secs() {
  if (g_wall_secs > 0.0) return g_wall_secs;
  return quorvane::bench::smoke() ? 3.0 : 60.0;
}

double thread_cpu_secs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// 10 s of a stereo 220 Hz tone as a prepared WAV.
void write_tone_wav(const fs::path& path) {
  const uint32_t frames = 441000;
  std::string b = "RIFF";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<char>(v & 0xff));
    b.push_back(static_cast<char>(v >> 8));
  };
  u32(36 + frames * 4);
  b += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  b += "data";
  u32(frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 220 * i / 44100.0));
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v));
  }
  std::ofstream(path, std::ios::binary) << b;
}

// A decaying click every half second, and a quiet 440 Hz tone.
float click(uint64_t n) {
  const uint64_t t = n % 22050;
  return t < 300 ? 0.9f * std::exp(-static_cast<float>(t) / 80.0f) : 0.0f;
}
float tone(uint64_t n) {
  return 0.3f * static_cast<float>(
                    std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(n) / 44100.0));
}

// Listening that takes the samples and drops them.
class DiscardingMonitor : public cap::MonitorOutput {
public:
  std::expected<void, std::string> handle_monitor_command(bool) override { return {}; }
  void push_monitor_samples(std::span<const float> samples) override {
    benchmark::DoNotOptimize(samples.data());
  }
};

void BM_LiveCaptureThreadCpu(benchmark::State& state) {
  std::error_code ec;
  const fs::path tree = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
  const fs::path dir =
      fs::temp_directory_path() / ("qv-live-capture-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path wav = dir / "tone.wav";
  write_tone_wav(wav);

  for (auto _ : state) {
    auto shared = std::make_shared<cap::LiveCaptureShared>();
    shared->tempo_grid_enabled = true;
    auto [sender, receiver] = cap::make_live_capture_channel();
    std::mutex mutex;
    std::vector<cap::SampleRingProducer> producers;
    std::optional<double> first_cpu;
    double last_cpu = 0;
    Clock::time_point first_wall;
    Clock::time_point last_wall;
    uint64_t updates = 0;

    cap::LiveCaptureConfig config;
    auto report = config.ready.get_future();
    config.commands = std::move(receiver);
    config.inputs = {{"Clicks", "a", 1.0f, false}, {"Tone", "b", 0.5f, false}};
    cap::FileInput file;
    file.path = wav.string();
    file.level = {"song", 0.8f, false};
    config.files = {file};
    config.beat_model_path = tree / "src/app/models/beat-this/beat-this-small1.onnx";
    config.shared = shared;
    config.frame_sink = [&](const cap::LiveAudioUpdate&) {
      const double cpu = thread_cpu_secs();
      const auto wall = Clock::now();
      if (!first_cpu) {
        first_cpu = cpu;
        first_wall = wall;
      }
      last_cpu = cpu;
      last_wall = wall;
      ++updates;
    };
    config.hooks.open_input = [&](const cap::LiveInputSpec& live_input,
                                  const std::shared_ptr<cap::LiveCaptureShared>&)
        -> std::expected<std::unique_ptr<cap::CaptureSource>, std::string> {
      auto [producer, consumer] = cap::make_sample_ring();
      std::lock_guard lock(mutex);
      producers.push_back(std::move(producer));
      return std::make_unique<cap::RingCaptureSource>(std::move(consumer), cap::kCaptureSampleRate,
                                                      live_input.device_label, live_input.id,
                                                      live_input.gain, live_input.muted);
    };
    config.hooks.make_monitor = [](const std::shared_ptr<cap::LiveCaptureShared>&, bool) {
      return std::make_unique<DiscardingMonitor>();
    };
    std::thread capture(cap::run_live_audio_capture, std::move(config));
    if (auto r = report.get(); !r) {
      std::fprintf(stderr, "capture did not start: %s\n", r.error().c_str());
      std::abort();
    }
    std::promise<cap::CaptureReport> listening;
    auto listened = listening.get_future();
    sender.send(cap::SetMonitorPlayback{true, std::move(listening)});
    sender.send(cap::SetFileTransport{true, 0.0});
    listened.get();

    // The feeder: 441 samples per input every 10 ms of the clock.
    uint64_t drops = 0;
    const auto start = Clock::now();
    std::vector<float> block(441);
    for (uint64_t piece = 0;; ++piece) {
      const auto due = start + std::chrono::milliseconds(10 * piece);
      if (due - start > std::chrono::duration<double>(wall_secs())) break;
      std::this_thread::sleep_until(due);
      std::lock_guard lock(mutex);
      for (size_t input = 0; input < producers.size(); ++input) {
        for (size_t i = 0; i < block.size(); ++i) {
          const uint64_t n = piece * 441 + i;
          block[i] = input == 0 ? click(n) : tone(n);
        }
        drops += block.size() - producers[input].push(block);
      }
    }
    cap::request_capture_stop(*shared);
    capture.join();

    const double wall = std::chrono::duration<double>(last_wall - first_wall).count();
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * (last_cpu - *first_cpu) / wall : 0.0;
    state.counters["updates"] = static_cast<double>(updates);
    const auto latest = **shared->latest_frame.lock();
    state.counters["analysed_secs"] = latest ? latest->analysisTimeSecs : 0.0;
    state.counters["ring_drops"] = static_cast<double>(drops);
  }
  fs::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(BM_LiveCaptureThreadCpu)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // What the benchmark library left: this benchmark's own --wall_secs=N.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--wall_secs=")) {
      char* end = nullptr;
      g_wall_secs = std::strtod(arg.c_str() + 12, &end);
      if (end == arg.c_str() + 12 || *end != '\0' || !(g_wall_secs > 0.0)) {
        std::fprintf(stderr, "--wall_secs needs a positive number of seconds: %s\n", argv[i]);
        return 1;
      }
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
