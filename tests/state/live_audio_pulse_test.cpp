// A live-audio session through a private PulseAudio server: the real capture thread opens a
// pipe source, reports, fills the shared block, and ends with the stop.
#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "state/live_audio/live_audio_state.h"
#include "support/eventually.h"
#include "support/pulse_fixture.h"
#include "test_paths.h"

namespace quorvane::state::live_audio {
namespace {

using quorvane::test_support::eventually;

LiveAudioStartRequest request(std::string device, std::atomic<int>& updates) {
  LiveAudioStartRequest r;
  r.inputs = {{.deviceId = std::move(device), .level = {.id = "a", .gain = 1.0f, .muted = false}}};
  r.session_token = "T";
  r.beat_model_path = QV_BINARY_DIR "/src/app/models/beat-this/beat-this-small1.onnx";
  r.frame_sink = [&updates](const audio::capture::LiveAudioUpdate&) { ++updates; };
  return r;
}

TEST(LiveAudioSessionOverPulse, StartsOnAPipeSourceAndStops) {
  quorvane::testing::PulseFixture pulse({{"Test Input"}});
  pulse.set_signal(0, quorvane::testing::pulse_tone(1000.0, 0.5f));
  LiveAudioState state;
  std::atomic<int> updates{0};
  EXPECT_EQ(start_live_audio_session(state, request("Gone Mic", updates),
                                     audio::capture::run_live_audio_capture)
                .error(),
            "Gone Mic: audio input device not found: Gone Mic");
  EXPECT_FALSE(live_audio_capture_handle(state));

  auto started = start_live_audio_session(state, request("Test Input", updates),
                                          audio::capture::run_live_audio_capture);
  ASSERT_TRUE(started.has_value()) << started.error();
  auto handle = live_audio_capture_handle(state);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->token, "T");
  EXPECT_EQ(handle->shared->device_label, "Test Input");
  EXPECT_TRUE(eventually([&] {
    auto frame = handle->shared->latest_frame.lock();
    return frame && (*frame)->has_value() && updates.load() > 0;
  }));
  {
    auto info = handle->shared->device_info.lock();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ((*info)->sample_rate, 48000u);
    EXPECT_EQ((*info)->channels, 2u);
    EXPECT_EQ((*info)->sample_format, "I16");
  }
  stop_live_audio_session(state, "T");
  EXPECT_FALSE(live_audio_capture_handle(state));
  // The stop joined the capture thread, which let go of the shared block with its streams.
  EXPECT_TRUE(handle->shared->stop_requested.load());
  EXPECT_EQ(handle->shared.use_count(), 1);
}

}  // namespace
}  // namespace quorvane::state::live_audio
