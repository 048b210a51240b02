// Audio-reactive live playback end to end in the product window under a real X server: the
// page starts live audio on a pipe source of a private PulseAudio server, then prepares and
// arms, with the session's token, a native run whose program binds the brightness of the
// picture to the input's level. A second of tone, then silence: the frame reports the page
// settles and the stop's terminal frame carry the binding's value in "liveAudioValues",
// rising above the baseline and falling back to it. Stopping live audio during the run ends
// the run as a render failure.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/audio/live_audio_commands.h"
#include "json/record.h"
#include "json/value.h"
#include "live/live_audio_program.h"
#include "live/live_frame_step.h"
#include "live/native_live_audio.h"
#include "live_window_fixture.h"
#include "support/pulse_fixture.h"
#include "test_paths.h"

namespace quorvane::live {
namespace {

using host::testing::run_script;
using host::testing::spin_until;
using quorvane::testing::PulseFixture;

constexpr std::string_view kToken = "live-audio-window";
constexpr std::string_view kDevice = "Test Input";
constexpr std::string_view kPath = "brightnessContrast.brightness";
// The binding's value: the baseline in silence, 50 more at the tone's full level.
constexpr double kBaseline = 10;
constexpr double kAmplitudePct = 50;
// A value this far above the baseline shows the tone.
constexpr double kRisen = kBaseline + 25;

// The picture as an image layer, its brightness the track the binding drives.
std::string stack_over(const std::string& asset_id) {
  return R"([{"kind":"effect","id":"img","type":"image","enabled":true,"order":0,)"
         R"("parameters":{"assetId":")" + asset_id + R"("}},)"
         R"({"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":1,)"
         R"("parameters":{"brightnessContrast":{"brightness":0,"contrast":0}}}])";
}

// The page's `audio` argument: the brightness track and a program that binds it directly to
// "rms" (attack 0, range 0..100) for the whole project, with the session's token.
std::string audio_run() {
  NativeLiveAudioBinding binding;
  binding.instanceId = "brightness-rms";
  binding.trackId = "t-bright";
  binding.targetId = "bc";
  binding.parameterPath = std::string(kPath);
  binding.endTimeSeconds = 60;
  binding.baselineValue = kBaseline;
  binding.range = {0.0, 100.0};
  binding.source.feature = renderer::AudioFeature::rms;
  binding.source.envelope = {0, 0, 1, 0};
  binding.amplitudePct = kAmplitudePct;
  return R"({"tracks":[{"id":"t-bright","effectId":"bc","parameterPath":")" + std::string(kPath) +
         R"(","keyframes":[]}],"program":)" +
         qj::to_text(NativeLiveAudioProgram{{binding}}) + R"(,"token":)" +
         json::Value(std::string(kToken)).dump() + "}";
}

// A signal that plays a 1 kHz tone for its first second, then silence.
quorvane::testing::PulseSignal one_second_of_tone() {
  auto first = std::make_shared<std::atomic<std::int64_t>>(-1);
  auto tone = quorvane::testing::pulse_tone(1000.0, 0.5f);
  return [first, tone](std::uint64_t frame) {
    std::int64_t expected = -1;
    first->compare_exchange_strong(expected, static_cast<std::int64_t>(frame));
    const std::int64_t start = first->load();
    return static_cast<std::int64_t>(frame) - start < std::int64_t{PulseFixture::kPipeRate}
               ? tone(frame)
               : 0.0f;
  };
}

class LiveAudioWindowTest : public window_test::LiveWindowTest {
protected:
  void SetUp() override {
    pulse = std::make_unique<PulseFixture>(
        quorvane::testing::PulseFixtureOptions{{std::string(kDevice)}});
    // Live audio of the product's process-wide session, with the built beat model.
    commands::audio::LiveAudioServices audio;
    audio.sidecars.resource_dir = std::filesystem::path(QV_BINARY_DIR) / "src/app";
    commands::audio::register_live_audio_commands(dispatcher, std::move(audio));
    open_page("quorvane-live-audio-window", 100, "liveAudio");
    stack = stack_over(asset_id);
  }

  void TearDown() override {
    (void)run_script(view, "return await livePlayback.stop();", 60000);
    (void)run_script(view, "return await liveAudio.stop(" + token_json() + ");", 60000);
    close_page();
    pulse.reset();
  }

  static std::string token_json() { return json::Value(std::string(kToken)).dump(); }

  // Starts live audio on the pipe source, then prepares and arms the audio-driven run.
  void start_run() {
    ASSERT_EQ(run_script(view,
                         "return await liveAudio.start(" + json::Value(std::string(kDevice)).dump() +
                             ", " + token_json() + ");",
                         60000),
              "null");
    json::Value started = page_json(
        "return await livePlayback.start(" + json::Value(source_path.string()).dump() + ", " +
        stack + ", " + audio_run() + ");");
    ASSERT_TRUE(started.is_object()) << started.dump();
    EXPECT_EQ(started["prepared"]["prepared"].dump(), "true") << started.dump();
    EXPECT_EQ(started["prepared"]["transport"].dump(), "\"nativePresent\"") << started.dump();
    ASSERT_EQ(started["armed"].dump(), "true") << started.dump();
    run_id = started["prepared"]["runId"].dump();
  }

  // The binding's values in the settled reports, in the order the page heard them; NaN for
  // a report without one (before the first analysis).
  std::vector<double> settled_values() {
    const json::Value values = page_json(
        "return livePlayback.frames.slice(0, livePlayback.settlements.length).map((f) => "
        "f.liveAudioValues && f.liveAudioValues.length === 1 ? f.liveAudioValues[0] : null);");
    std::vector<double> out;
    if (!values.is_array()) return out;
    for (json::Value v : values) {
      if (v.is_object()) {
        EXPECT_EQ(v["instanceId"].dump(), "\"brightness-rms\"") << v.dump();
        EXPECT_EQ(v["targetId"].dump(), "\"bc\"") << v.dump();
        EXPECT_EQ(v["parameterPath"].dump(), json::Value(std::string(kPath)).dump()) << v.dump();
      }
      out.push_back(v.is_object() ? v["value"].get<double>() : std::nan(""));
    }
    return out;
  }

  std::unique_ptr<PulseFixture> pulse;
  std::string stack;
  std::string run_id;
};

// The first index at or after `from` whose value `holds`; none when no value does.
template <class Holds>
std::optional<std::size_t> first_from(const std::vector<double>& values, std::size_t from,
                                      Holds holds) {
  for (std::size_t i = from; i < values.size(); ++i) {
    if (holds(values[i])) return i;
  }
  return std::nullopt;
}

TEST_F(LiveAudioWindowTest, ASecondOfToneRaisesTheBoundValueWhichFallsBackInSilence) {
  start_run();
  if (HasFatalFailure()) return;
  const auto at_baseline = [](double v) { return v == kBaseline; };
  const auto risen = [](double v) { return v >= kRisen; };

  // In silence the settled reports carry the baseline.
  std::vector<double> values;
  ASSERT_TRUE(spin_until(
      [&] {
        values = settled_values();
        return first_from(values, 0, at_baseline).has_value();
      },
      60000))
      << ::testing::PrintToString(values);

  // A second of tone: the value rises, then in the silence after it falls back.
  pulse->set_signal(0, one_second_of_tone());
  std::optional<std::size_t> rose, fell;
  ASSERT_TRUE(spin_until(
      [&] {
        values = settled_values();
        const auto before = first_from(values, 0, at_baseline);
        rose = first_from(values, *before, risen);
        fell = rose ? first_from(values, *rose, at_baseline) : std::nullopt;
        return fell.has_value();
      },
      60000))
      << ::testing::PrintToString(values) << " "
      << run_script(view,
                    "return [livePlayback.frames.length, livePlayback.settlements, "
                    "livePlayback.stops, await livePlayback.status()];")
             .value_or("no answer");
  for (double v : values) {
    if (!std::isnan(v)) {
      EXPECT_TRUE(v >= kBaseline && v <= kBaseline + kAmplitudePct + 1e-9) << v;
    }
  }

  // The stop's terminal frame is a frame of the silence: the baseline.
  json::Value stopped = page_json("return await livePlayback.stop();");
  ASSERT_TRUE(stopped.is_object()) << stopped.dump();
  EXPECT_EQ(stopped["stopReason"].dump(), "\"requested\"") << stopped.dump();
  json::Value& terminal = stopped["terminalFrame"];
  ASSERT_TRUE(terminal.is_object()) << stopped.dump();
  EXPECT_EQ(terminal["runId"].dump(), run_id);
  ASSERT_EQ(terminal["liveAudioValues"].size(), 1u) << terminal.dump();
  EXPECT_EQ(terminal["liveAudioValues"][0]["instanceId"].dump(), "\"brightness-rms\"");
  EXPECT_EQ(terminal["liveAudioValues"][0]["value"].get<double>(), kBaseline) << terminal.dump();
  EXPECT_GE(terminal["sequence"].get<std::uint64_t>(), *fell + 1) << terminal.dump();
}

TEST_F(LiveAudioWindowTest, StoppingLiveAudioDuringTheRunEndsItAsARenderFailure) {
  pulse->set_signal(0, quorvane::testing::pulse_tone(1000.0, 0.5f));
  start_run();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(spin_until(
      [&] {
        const auto values = settled_values();
        return first_from(values, 0, [](double v) { return !std::isnan(v); }).has_value();
      },
      60000));

  EXPECT_EQ(run_script(view, "return await liveAudio.stop(" + token_json() + ");", 60000), "null");
  ASSERT_TRUE(spin_until(
      [&] { return run_script(view, "return livePlayback.stops.length;") == "1"; }, 60000));
  json::Value ended = page_json("return livePlayback.stops[0];");
  EXPECT_EQ(ended["runId"].dump(), run_id) << ended.dump();
  EXPECT_EQ(ended["status"]["stopReason"].dump(), "\"renderFailed\"") << ended.dump();
  json::Value& error = ended["error"];
  ASSERT_TRUE(error.is_string()) << ended.dump();
  const std::string text = error.get<std::string>();
  EXPECT_TRUE(text == kNativeLiveAudioCaptureStopped || text == kLiveAudioRevokedDuringRender)
      << text;
  json::Value status = page_json("return await livePlayback.status();");
  EXPECT_EQ(status["phase"].dump(), "\"stopped\"") << status.dump();
  EXPECT_EQ(status["stopReason"].dump(), "\"renderFailed\"") << status.dump();
}

}  // namespace
}  // namespace quorvane::live
