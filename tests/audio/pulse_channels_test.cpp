// Streams on devices of every channel count: the record stream of a live input and the
// playback stream of the system audio clock or of listening open on a device with more
// channels than the library has a default channel layout for (a 7.1 output has 8).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "audio/capture/live_input_stream.h"
#include "audio/capture/pulse_client.h"
#include "support/eventually.h"
#include "support/pulse_fixture.h"

namespace quorvane::audio::capture {
namespace {

using test_support::eventually;
using testing::PulseFixture;

TEST(PulseChannels, RecordAndPlaybackStreamsOpenOnDevicesOfAnyChannelCount) {
  PulseFixture pulse;
  for (const uint32_t channels : {2u, 6u, 7u, 8u, 16u}) {
    SCOPED_TRACE(channels);
    const std::string sink = "multi" + std::to_string(channels);
    auto loaded = pulse.run_tool({"pactl", "load-module", "module-null-sink", "sink_name=" + sink,
                                  "channels=" + std::to_string(channels), "rate=44100"});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.output;

    auto shared = std::make_shared<LiveCaptureShared>();
    const InputDeviceConfig config{SampleFormat::I16, 44100, channels};
    auto input =
        open_input_on_device(sink + ".monitor", config, {"Multi", "multi", 1.0f, false}, shared);
    ASSERT_TRUE(input.has_value()) << input.error();
    ASSERT_TRUE(start_live_input(**input).has_value());

    auto connection = PulseConnection::connect("channels-test");
    ASSERT_TRUE(connection.has_value()) << connection.error();
    const pa_sample_spec format{PA_SAMPLE_S16LE, 44100, static_cast<uint8_t>(channels)};
    auto output = PulsePlaybackStream::open(
        std::move(*connection), sink, format,
        [](std::span<std::byte> buffer) { std::ranges::fill(buffer, std::byte{0}); }, nullptr);
    ASSERT_TRUE(output.has_value()) << output.error();
    ASSERT_TRUE((*output)->start().has_value());

    // What the 7.1 output plays reaches the ring of its monitor's input.
    if (channels == 8) EXPECT_TRUE(eventually([&] { return drain_live_input(**input) > 0; }));
    EXPECT_FALSE(**shared->capture_ended.lock());
  }
}

}  // namespace
}  // namespace quorvane::audio::capture
