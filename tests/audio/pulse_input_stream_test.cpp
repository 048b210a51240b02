// Live input streams on a PulseAudio server: a pipe source's audio arrives in the ring at
// its own rate, converted to 44,100 Hz on draining; errors of the device and the stream
// reach the session record.
#include "audio/capture/live_input_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/pulse_fixture.h"

namespace quorvane::audio::capture {
namespace {

using test_support::eventually;
using testing::PulseFixture;

std::shared_ptr<LiveCaptureShared> fresh_shared() { return std::make_shared<LiveCaptureShared>(); }

// Drains `input` until `count` samples at 44,100 Hz have been taken from its queue.
struct Drained {
  std::vector<float> samples;
  uint64_t from_ring = 0;
};
Drained drain_until(LiveInputStream& input, size_t count) {
  Drained out;
  std::vector<float> block(kPendingSampleLimit);
  eventually(
      [&] {
        out.from_ring += drain_live_input(input);
        const size_t got = input.pending().pop_into(block);
        out.samples.insert(out.samples.end(), block.begin(), block.begin() + got);
        return out.samples.size() >= count;
      },
      std::chrono::seconds(20));
  return out;
}

TEST(LiveInputStream, APipeSourcesToneArrivesAt44100FromItsOwn48000) {
  PulseFixture pulse;
  pulse.set_signal(0, testing::pulse_tone(1000.0, 0.5f));
  auto shared = fresh_shared();
  shared->performance_enabled = true;
  auto input = open_live_input({"Test Input", "mic", 0.5f, false}, shared);
  ASSERT_TRUE(input.has_value()) << input.error();
  {
    auto info = shared->device_info.lock();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ((*info)->sample_format, "I16");
    EXPECT_EQ((*info)->sample_rate, 48000u);
    EXPECT_EQ((*info)->channels, 2u);
  }
  EXPECT_EQ((*input)->id(), "mic");
  EXPECT_EQ((*input)->device_label(), "Test Input");
  EXPECT_FLOAT_EQ(effective_gain(**input), 0.5f);
  ASSERT_TRUE(start_live_input(**input).has_value());

  Drained drained = drain_until(**input, 22050);
  ASSERT_GE(drained.samples.size(), 22050u) << pulse.server_log();
  // 441 output samples for every 480 taken from the ring (the resampler waits for the
  // sample after the last position, and the queue may hold one drain's output).
  const double expected = static_cast<double>(drained.from_ring) * 441.0 / 480.0;
  EXPECT_NEAR(static_cast<double>(drained.samples.size()), expected, 2.0);
  // Skip the start, where the stream may begin inside a piece.
  std::vector<float> steady(drained.samples.end() - 11025, drained.samples.end());
  EXPECT_GT(testing::tone_share(steady, 1000.0, 44100.0), 0.95);
  const float peak = *std::max_element(steady.begin(), steady.end());
  EXPECT_NEAR(peak, 0.5f, 0.01f);

  const auto& c = shared->counters;
  EXPECT_GT(c.load(LiveCounter::inputCallbacks), 0u);
  EXPECT_EQ(c.load(LiveCounter::inputMonoSamples) * 2, c.load(LiveCounter::inputSamples));
  EXPECT_EQ(c.load(LiveCounter::ringPushedSamples), c.load(LiveCounter::inputMonoSamples));
  EXPECT_EQ(c.load(LiveCounter::ringPushDrops), 0u);
  EXPECT_GE(c.load(LiveCounter::inputCallbackTotalMicros),
            c.load(LiveCounter::inputCallbackMaxMicros));
  EXPECT_FALSE(**shared->capture_ended.lock());
}

TEST(LiveInputStream, AStalledConsumerFillsTheRingAndTheCallbackCountsTheDrops) {
  PulseFixture pulse;
  auto shared = fresh_shared();
  shared->performance_enabled = true;
  auto input = open_live_input({"Test Input", "mic", 1.0f, false}, shared);
  ASSERT_TRUE(input.has_value()) << input.error();
  ASSERT_TRUE(start_live_input(**input).has_value());
  const auto& c = shared->counters;
  // Two seconds of device audio fill the ring; nothing older is overwritten.
  ASSERT_TRUE(eventually([&] { return c.load(LiveCounter::ringPushDrops) > 0; }));
  EXPECT_EQ(drain_live_input(**input), kSampleRingCapacity);
  EXPECT_EQ((*input)->pending().size(), kPendingSampleLimit);
  EXPECT_EQ(c.load(LiveCounter::ringPushedSamples) + c.load(LiveCounter::ringPushDrops),
            c.load(LiveCounter::inputMonoSamples));
}

TEST(LiveInputStream, OpeningFailsWithTheDeviceOrServerText) {
  auto shared = fresh_shared();
  {
    PulseFixture pulse;
    auto missing = open_live_input({"Nope", "a", 1.0f, false}, shared);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "audio input device not found: Nope");
    // "System audio" is the loopback source, never an input device.
    auto reserved = open_live_input({"System audio", "a", 1.0f, false}, shared);
    ASSERT_FALSE(reserved.has_value());
    EXPECT_EQ(reserved.error(), "audio input device not found: System audio");
  }
  testing::NoPulseServer no_server;
  auto unreachable = open_live_input({"Test Input", "a", 1.0f, false}, shared);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error(),
            "could not enumerate audio input devices: Failed to enumerate audio endpoints: "
            "Connection refused");
}

// The index of the module that loaded `source`.
std::string module_of(const PulseFixture& pulse, const std::string& source) {
  auto modules = pulse.run_tool({"pactl", "list", "short", "modules"});
  std::istringstream lines(modules.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("source_name=" + source + " ") != std::string::npos) {
      return line.substr(0, line.find('\t'));
    }
  }
  return {};
}

TEST(LiveInputStream, ADeviceThatGoesAwayEndsTheCaptureWithTheStreamError) {
  PulseFixture pulse;
  auto shared = fresh_shared();
  auto input = open_live_input({"Test Input (2)", "b", 1.0f, false}, shared);
  ASSERT_TRUE(input.has_value()) << input.error();
  ASSERT_TRUE(start_live_input(**input).has_value());
  const std::string module = module_of(pulse, PulseFixture::pipe_source_name(1));
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(pulse.run_tool({"pactl", "unload-module", module}).exit_code, 0);
  ASSERT_TRUE(eventually([&] { return **shared->capture_ended.lock(); }));
  auto error = **shared->session_error.lock();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "audio input stream error: Entity killed");
  EXPECT_EQ(shared->discontinuities.load(), 0u);
  // The dead stream is drained like any other and gives nothing more.
  drain_live_input(**input);
}

TEST(LiveInputStream, AnXrunCountsADiscontinuityAndNothingElse) {
  LiveCaptureShared shared;
  on_input_stream_error(shared, InputStreamErrorKind::xrun, "buffer overflow");
  on_input_stream_error(shared, InputStreamErrorKind::xrun, "hole in the recorded data");
  EXPECT_EQ(shared.discontinuities.load(), 2u);
  EXPECT_FALSE(**shared.capture_ended.lock());
  EXPECT_FALSE((**shared.session_error.lock()).has_value());
  on_input_stream_error(shared, InputStreamErrorKind::failure, "Connection terminated");
  EXPECT_TRUE(**shared.capture_ended.lock());
  EXPECT_EQ(**shared.session_error.lock(), "audio input stream error: Connection terminated");
}

}  // namespace
}  // namespace quorvane::audio::capture
