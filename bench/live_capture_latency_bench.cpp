// deps: qv_audio
// From pipe to feature: a click written into a pipe source of a private PulseAudio server
// (the audio tests' fixture), timed until (a) `parec --latency-msec=10` on the same source
// receives it, (b) the capture thread's frame sink delivers a frame whose bands rise, and
// (c) a frame whose newest onset is that click. Ten clicks, a second of silence apart; the
// counters are the medians of (b) - (a) and (c) - (a) in milliseconds. Goals: (b) at most
// 60 ms and (c) at most 100 ms after (a). The capture path's own delays (the click reaching
// the middle of an analysis frame, the onset decided three hops later, the 10 ms loop, the
// 16 ms throttle) account for about 50 and 85 ms. QV_BENCH_SMOKE=1 times three clicks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture/live_capture.h"
#include "bench_support.h"
#include "support/pulse_fixture.h"

namespace {

namespace cap = quorvane::audio::capture;
namespace fs = std::filesystem;
using quorvane::testing::PulseFixture;
using quorvane::testing::PulseToolProcess;
using Clock = std::chrono::steady_clock;

// Silence until armed; then one click of 1 kHz, 8 ms long with a decay, from the first frame
// the feeder asks for.
struct ClickSignal {
  std::atomic<bool> armed{false};
  std::atomic<int64_t> start{-1};
  float at(uint64_t frame) {
    if (!armed.load()) return 0.0f;
    int64_t expected = -1;
    start.compare_exchange_strong(expected, static_cast<int64_t>(frame));
    const int64_t t = static_cast<int64_t>(frame) - start.load();
    if (t < 0 || t >= 384) return 0.0f;
    return static_cast<float>(0.9 * std::exp(-static_cast<double>(t) / 87.0) *
                              std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(t) /
                                       48000.0));
  }
  void rearm() {
    armed = false;
    start = -1;
  }
};

struct Seen {
  Clock::time_point at;
  float band_sum = 0.0f;
  std::optional<uint64_t> newest_onset;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::ranges::sort(v);
  return v[v.size() / 2];
}

void BM_PipeToFeatureLatency(benchmark::State& state) {
  std::error_code ec;
  const fs::path tree = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
  const int clicks = quorvane::bench::smoke() ? 3 : 10;
  for (auto _ : state) {
    PulseFixture pulse;
    auto click = std::make_shared<ClickSignal>();
    pulse.set_signal(0, [click](uint64_t frame) { return click->at(frame); });
    PulseToolProcess parec(pulse, {"parec", "--raw", "--format=s16le", "--rate=48000",
                                   "--channels=1", "--latency-msec=10",
                                   "--device=" + PulseFixture::pipe_source_name(0)});

    std::mutex mutex;
    std::vector<Seen> seen;
    auto shared = std::make_shared<cap::LiveCaptureShared>();
    auto [sender, receiver] = cap::make_live_capture_channel();
    cap::LiveCaptureConfig config;
    auto report = config.ready.get_future();
    config.commands = std::move(receiver);
    config.inputs = {{"Test Input", "in", 1.0f, false}};
    config.beat_model_path = tree / "src/app/models/beat-this/beat-this-small1.onnx";
    config.shared = shared;
    config.frame_sink = [&](const cap::LiveAudioUpdate& update) {
      if (!update.frame) return;
      Seen s{Clock::now(), 0.0f, std::nullopt};
      for (float b : update.frame->bands) s.band_sum += b;
      if (!update.frame->recentOnsets.empty()) s.newest_onset = update.frame->recentOnsets[0].index;
      std::lock_guard lock(mutex);
      seen.push_back(s);
    };
    std::thread capture(cap::run_live_audio_capture, std::move(config));
    if (auto r = report.get(); !r) {
      std::fprintf(stderr, "capture did not start: %s\n", r.error().c_str());
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // silence settles

    std::vector<double> bands_after;
    std::vector<double> onset_after;
    for (int c = 0; c < clicks; ++c) {
      size_t parec_bytes = parec.output_size();
      size_t seen_before = 0;
      std::optional<uint64_t> onset_before;
      {
        std::lock_guard lock(mutex);
        seen_before = seen.size();
        for (const Seen& s : seen) {
          if (s.newest_onset) onset_before = s.newest_onset;
        }
      }
      click->armed = true;
      // (a): the first sample parec hands out that is not silent.
      std::optional<Clock::time_point> heard;
      const auto give_up = Clock::now() + std::chrono::seconds(2);
      while (!heard && Clock::now() < give_up) {
        const std::string out = parec.output();
        for (size_t i = parec_bytes & ~size_t{1}; i + 1 < out.size(); i += 2) {
          const int16_t v = static_cast<int16_t>(static_cast<uint8_t>(out[i]) |
                                                 (static_cast<uint8_t>(out[i + 1]) << 8));
          if (std::abs(v) > 300) {
            heard = Clock::now();
            break;
          }
        }
        parec_bytes = out.size();
        if (!heard) std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      if (heard) {
        std::lock_guard lock(mutex);
        std::optional<Clock::time_point> rose;
        std::optional<Clock::time_point> onset;
        for (size_t i = seen_before; i < seen.size(); ++i) {
          if (!rose && seen[i].band_sum > 0.1f) rose = seen[i].at;
          if (!onset && seen[i].newest_onset && seen[i].newest_onset != onset_before) {
            onset = seen[i].at;
          }
        }
        if (rose) bands_after.push_back(ms(*rose - *heard));
        if (onset) onset_after.push_back(ms(*onset - *heard));
      }
      click->rearm();
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    cap::request_capture_stop(*shared);
    capture.join();

    state.SetIterationTime(1.0);
    state.counters["bands_after_parec_ms"] = median(bands_after);
    state.counters["onset_after_parec_ms"] = median(onset_after);
    state.counters["clicks_timed"] = static_cast<double>(std::min(bands_after.size(), onset_after.size()));
  }
}

}  // namespace

BENCHMARK(BM_PipeToFeatureLatency)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
