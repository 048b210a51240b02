// The live capture thread on its real inputs: pipe sources and the system audio monitor of
// a private PulseAudio server, on the wall clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/capture/live_capture.h"
#include "audio/system_capture/system_capture.h"
#include "support/eventually.h"
#include "support/pulse_fixture.h"
#include "test_paths.h"

namespace quorvane::audio::capture {
namespace {

namespace fs = std::filesystem;
using quorvane::test_support::eventually;
using quorvane::testing::PulseFixture;

// Looked up in the build tree, so the model has to be in place there before these tests run.
const fs::path kLiveModel =
    fs::path(QV_BINARY_DIR) / "src/app/models/beat-this/beat-this-small1.onnx";

// Index of the largest value. Among equal values the first counts, and an empty span gives 0.
size_t largest(std::span<const float> values) {
  return static_cast<size_t>(std::ranges::max_element(values) - values.begin());
}

// One capture thread on the server's devices.
class RealCapture {
public:
  explicit RealCapture(std::vector<LiveInputSpec> inputs, bool tempo_grid = false)
      : shared_(std::make_shared<LiveCaptureShared>()) {
    // Set before the thread starts, so the switch already holds when the capture first looks at
    // it.
    shared_->tempo_grid_enabled = tempo_grid;
    auto [sender, receiver] = make_live_capture_channel();
    commands_ = std::move(sender);
    LiveCaptureConfig config;
    // The future has to be taken here, because `ready` leaves with the config when that moves into
    // the thread.
    report_ = config.ready.get_future();
    config.commands = std::move(receiver);
    config.inputs = std::move(inputs);
    config.beat_model_path = kLiveModel;
    config.shared = shared_;
    // The sink holds `this` and adds updates while the test reads them, hence the lock. The
    // destructor joins the thread before the members used here go away.
    config.frame_sink = [this](const LiveAudioUpdate& update) {
      std::lock_guard lock(mutex_);
      updates_.push_back(update);
    };
    thread_ = std::thread(run_live_audio_capture, std::move(config));
  }
  ~RealCapture() {
    request_capture_stop(*shared_);
    thread_.join();
  }
  // Empty when no report comes within 5 s; otherwise the report itself, which may hold an error.
  // Call it once per capture, since get() leaves the future without a state.
  std::optional<CaptureReport> report() {
    if (report_.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {};
    return report_.get();
  }
  void join() { thread_.join(); }
  bool send(LiveCaptureCommand command) { return commands_.send(std::move(command)); }
  LiveCaptureShared& shared() { return *shared_; }
  // Hands out a copy, so a test can walk the list while the capture goes on adding to it.
  std::vector<LiveAudioUpdate> updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }

private:
  std::shared_ptr<LiveCaptureShared> shared_;
  LiveCaptureCommandSender commands_;
  std::future<CaptureReport> report_;
  std::mutex mutex_;
  std::vector<LiveAudioUpdate> updates_;
  std::thread thread_;
};

TEST(LiveCapturePulse, ToneOnAPipeSourceGivesItsBandsInRisingFrames) {
  PulseFixture pulse;
  pulse.set_signal(0, testing::pulse_tone(1000.0, 0.5f));
  // Taken before the capture exists, so the measured time covers the whole run and the limit on
  // updates below cannot come out too small.
  const auto started = std::chrono::steady_clock::now();
  RealCapture capture({{"Test Input", "in", 1.0f, false}});
  auto report = capture.report();
  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(report->has_value()) << report->error();

  auto tone_frame = [&] {
    auto frame = **capture.shared().latest_frame.lock();
    return frame && frame->analysisTimeSecs > 0.5 && largest(frame->bands) == 4 &&
           largest(frame->detailedBands) == 17;
  };
  ASSERT_TRUE(eventually(tone_frame, std::chrono::seconds(10)));
  const auto info = **capture.shared().device_info.lock();
  EXPECT_EQ(info.sample_rate, 48000u);
  EXPECT_EQ(info.channels, 2u);
  EXPECT_EQ(info.sample_format, "I16");

  const auto updates = capture.updates();
  // Read after the updates are copied, for the same reason. A run of 1000 ms allows 1000 / 16 = 62
  // whole steps and one more, 63 updates.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_GT(updates.size(), 10u);
  // Updates at least 16 ms apart: no more than one per 16 ms of the run, and one more.
  EXPECT_LE(updates.size(), static_cast<size_t>(elapsed / std::chrono::milliseconds(16)) + 1);
  for (size_t i = 1; i < updates.size(); ++i) {
    ASSERT_TRUE(updates[i].frame.has_value());
    EXPECT_GT(updates[i].frame->analysisTimeSecs, updates[i - 1].frame->analysisTimeSecs);
  }
}

// A click of 1 kHz, 8 ms long with a decay, every half second of 48,000 Hz frames.
float click_at(uint64_t frame) {
  const uint64_t t = frame % 24000;
  // 384 frames are 8 ms and 8 whole cycles of 1 kHz, so the cut falls on a zero crossing, where
  // the decay has already brought the envelope down to about 0.012.
  if (t >= 384) return 0.0f;
  return static_cast<float>(
      0.9 * std::exp(-static_cast<double>(t) / 87.0) *
      std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(t) / 48000.0));
}

TEST(LiveCapturePulse, ClicksAtOneHundredTwentyBpmLockTheGridWhichSwitchesOff) {
  PulseFixture pulse;
  pulse.set_signal(0, click_at);
  RealCapture capture({{"Test Input", "in", 1.0f, false}}, /*tempo_grid=*/true);
  auto report = capture.report();
  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(report->has_value()) << report->error();
  std::optional<records::LiveAudioFrame> locked;
  ASSERT_TRUE(eventually(
      [&] {
        auto frame = **capture.shared().latest_frame.lock();
        if (frame && frame->tempo && frame->tempo->locked &&
            std::abs(frame->tempo->bpm - 120.0f) <= 1.0f) {
          locked = frame;
        }
        return locked.has_value();
      },
      std::chrono::seconds(15)));
  // Measured in seconds of analyzed signal, not wall time, so a slow start-up uses up only the 15
  // s of patience above.
  EXPECT_LE(locked->analysisTimeSecs, 8.0);

  capture.shared().tempo_grid_enabled = false;
  ASSERT_TRUE(eventually([&] {
    auto frame = **capture.shared().latest_frame.lock();
    return frame && frame->tMs > locked->tMs && !frame->tempo && frame->recentBeats.empty();
  }));
}

TEST(LiveCapturePulse, StartFailsWithTheLabelOfAMissingDeviceAndListeningRefusesSystemAudio) {
  PulseFixture pulse;
  {
    RealCapture gone({{"Test Input", "a", 1.0f, false}, {"Gone", "b", 1.0f, false}});
    auto report = gone.report();
    ASSERT_TRUE(report.has_value());
    ASSERT_FALSE(report->has_value());
    EXPECT_EQ(report->error(), "Gone: audio input device not found: Gone");
  }
  RealCapture system({{"System audio", "sys", 1.0f, false}});
  auto report = system.report();
  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(report->has_value()) << report->error();
  std::promise<CaptureReport> reply;
  // The future is taken before the promise moves into the command. The bounded wait turns a
  // missing answer into a failure instead of a hang.
  auto answer = reply.get_future();
  ASSERT_TRUE(system.send(SetMonitorPlayback{true, std::move(reply)}));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const CaptureReport listened = answer.get();
  ASSERT_FALSE(listened.has_value());
  EXPECT_EQ(listened.error(), system_capture::kListenRefusalText);
  EXPECT_FALSE(system.shared().monitor_active.load());
}

}  // namespace
}  // namespace quorvane::audio::capture
