// System audio (the default sink's monitor, kept running by a silent clock stream) and
// listening (the live inputs played back on the default sink) over a PulseAudio server.
#include "audio/system_capture/system_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/pulse_fixture.h"

namespace quorvane::audio::system_capture {
namespace {

using capture::LiveCounter;
using test_support::eventually;
using testing::PulseFixture;
using testing::PulseToolProcess;

// Drives the listening path first as plain functions and then against a PulseAudio server. The
// early tests feed push_monitor_samples and play_monitor_block by hand and watch the queue,
// resampler, rate and active flag they share in LiveCaptureShared. The later ones open real
// streams on a PulseFixture, send a tone in at one end, look for it at the other, and count sink
// inputs to see which streams exist. Streams and audio come and go on the server's own time, so
// those checks poll with eventually, while what a command sets itself is read as soon as it
// returns.
template <typename T>
std::vector<T> as_samples(const std::vector<std::byte>& bytes) {
  // The division drops a trailing partial sample, so seven bytes read as uint16_t give three
  // values. Copying the bytes avoids reading a T through a pointer to std::byte storage.
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// Replaces the queue's contents instead of appending, so a case can't inherit samples from the one
// before it.
void queue_samples(LiveCaptureShared& shared, std::vector<float> values) {
  auto queue = shared.monitor_queue.lock();
  (*queue)->assign(values.begin(), values.end());
}

TEST(ListeningOutput, SilenceIsTheFormatsZeroAndEveryFramePlaysOneQueuedSample) {
  LiveCaptureShared shared;
  std::vector<float> scratch;
  auto play = [&](SampleFormat format, uint32_t channels, size_t frames) {
    // The buffer starts as 0x5a bytes rather than zeros, so a sample the call failed to write
    // would show up as a wrong value instead of passing for silence.
    std::vector<std::byte> buffer(frames * channels * capture::sample_format_bytes(format),
                                  std::byte{0x5a});
    play_monitor_block(shared, format, channels, buffer, scratch);
    return buffer;
  };
  // An empty queue plays silence.
  EXPECT_EQ(as_samples<uint16_t>(play(SampleFormat::U16, 2, 3)),
            std::vector<uint16_t>(6, 32768));
  // Unsigned formats rest at the middle of their range, 128 here and 32768 for U16, whereas signed
  // ones rest at 0. Three frames of two channels make the six values.
  EXPECT_EQ(as_samples<uint8_t>(play(SampleFormat::U8, 2, 3)), std::vector<uint8_t>(6, 128));
  EXPECT_EQ(as_samples<int16_t>(play(SampleFormat::I16, 1, 3)), std::vector<int16_t>(3, 0));

  struct Case {
    SampleFormat format;
    std::vector<double> expected;  // per frame, after 0.5, -2, 1, then an empty queue
  };
  // Integer formats scale by half their range and saturate. In I16, 0.5 becomes 0.5 * 32768 =
  // 16384, -2 is held at -32768, and 1 would be 32768 but stops at 32767. U8 adds its midpoint, so
  // 0.5 gives 128 + 64 = 192. The float formats are clamped to [-1, 1] as well.
  const std::vector<Case> cases = {
      {SampleFormat::I8, {64, -128, 127, 0}},
      {SampleFormat::U8, {192, 0, 255, 128}},
      {SampleFormat::I16, {16384, -32768, 32767, 0}},
      {SampleFormat::U16, {49152, 0, 65535, 32768}},
      {SampleFormat::I32, {1073741824.0, -2147483648.0, 2147483647.0, 0}},
      {SampleFormat::F32, {0.5, -1, 1, 0}},
      {SampleFormat::F64, {0.5, -1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(capture::sample_format_name(c.format)));
    queue_samples(shared, {0.5f, -2.0f, 1.0f});
    // Four stereo frames need eight output samples but take just the three queued ones: a frame
    // uses one sample for both channels, and the fourth frame finds the queue empty.
    auto buffer = play(c.format, 2, 4);
    // A double holds the values of all seven formats exactly. A float would round the I32 maximum
    // 2147483647 up to 2147483648 and blur the saturation check.
    std::vector<double> values;
    const size_t bytes = capture::sample_format_bytes(c.format);
    for (size_t i = 0; i < buffer.size() / bytes; ++i) {
      const std::byte* at = buffer.data() + i * bytes;
      switch (c.format) {
        case SampleFormat::I8: values.push_back(static_cast<int8_t>(*at)); break;
        case SampleFormat::U8: values.push_back(static_cast<uint8_t>(*at)); break;
        case SampleFormat::I16: { int16_t v; std::memcpy(&v, at, 2); values.push_back(v); break; }
        case SampleFormat::U16: { uint16_t v; std::memcpy(&v, at, 2); values.push_back(v); break; }
        case SampleFormat::I32: { int32_t v; std::memcpy(&v, at, 4); values.push_back(v); break; }
        case SampleFormat::F32: { float v; std::memcpy(&v, at, 4); values.push_back(v); break; }
        case SampleFormat::F64: { double v; std::memcpy(&v, at, 8); values.push_back(v); break; }
        // A format without a branch above would add no values, so the comparison below would fail
        // rather than skip it.
        default: break;
      }
    }
    std::vector<double> expected;
    for (double v : c.expected) expected.insert(expected.end(), {v, v});  // both channels
    EXPECT_EQ(values, expected);
    EXPECT_TRUE((**shared.monitor_queue.lock()).empty());
  }
}

TEST(ListeningOutput, SilencePatternsFillWholeSamplesOnly) {
  // Seven bytes hold three U16 samples and one spare byte. The midpoint 32768 is 0x8000, stored
  // low byte first as 00 80, and the spare byte must keep its 0x5a.
  std::vector<std::byte> buffer(7, std::byte{0x5a});
  fill_silence_block(silence_pattern(SampleFormat::U16), buffer);
  EXPECT_EQ(buffer, (std::vector<std::byte>{std::byte{0}, std::byte{0x80}, std::byte{0},
                                            std::byte{0x80}, std::byte{0}, std::byte{0x80},
                                            std::byte{0x5a}}));
  EXPECT_EQ(silence_pattern(SampleFormat::U8), std::vector<std::byte>{std::byte{0x80}});
  // One zero byte is enough for a four-byte float, because 0.0f is all zero bits. The pattern's
  // length therefore need not equal the sample size.
  EXPECT_EQ(silence_pattern(SampleFormat::F32), std::vector<std::byte>{std::byte{0}});
}

TEST(ListeningOutput, TheQueueIsFedAtTheOutputRateAndKeepsTheNewestHalfSecond) {
  LiveCaptureShared shared;
  std::vector<float> converted;
  // 441 samples are 10 ms at 44100 Hz, the rate at which pushed blocks are taken to arrive.
  const std::vector<float> block(441, 0.25f);
  // Listening off, or no rate yet: nothing is queued.
  push_monitor_samples(shared, block, converted);
  // The first push was stopped by the inactive flag. With the flag on, the second is stopped by
  // the rate, which is still 0.
  shared.monitor_active = true;
  push_monitor_samples(shared, block, converted);
  EXPECT_TRUE((**shared.monitor_queue.lock()).empty());

  shared.monitor_sample_rate = 48000;
  // Ten blocks are 4410 samples, and 4410 * 48000 / 44100 = 4800. The tolerance of one allows for
  // the fraction of a sample a resampler can carry between blocks.
  for (int i = 0; i < 10; ++i) push_monitor_samples(shared, block, converted);
  EXPECT_NEAR(static_cast<double>((**shared.monitor_queue.lock()).size()), 4800.0, 1.0);
  EXPECT_TRUE((**shared.monitor_resampler.lock()).has_value());
  // All 110 blocks would come to about 52800 samples at 48000 Hz. The queue stops at 24000, half a
  // second at that rate.
  for (int i = 0; i < 100; ++i) push_monitor_samples(shared, block, converted);
  EXPECT_EQ((**shared.monitor_queue.lock()).size(), 24000u);

  // The reset clears the queue, the resampler and the rate but leaves monitor_active on: the push
  // further down queues again after nothing more than a new rate.
  reset_monitor_output(shared);
  EXPECT_TRUE((**shared.monitor_queue.lock()).empty());
  EXPECT_FALSE((**shared.monitor_resampler.lock()).has_value());
  EXPECT_EQ(shared.monitor_sample_rate.load(), 0u);
  // The output rate now equals that of the blocks, so 441 samples go in and 441 are queued without
  // a resampler being created.
  shared.monitor_sample_rate = 44100;
  push_monitor_samples(shared, block, converted);
  EXPECT_EQ((**shared.monitor_queue.lock()).size(), 441u);
  EXPECT_FALSE((**shared.monitor_resampler.lock()).has_value());
}

TEST(ListeningOutput, ListeningIsRefusedWhileSystemAudioIsAnInput) {
  auto shared = std::make_shared<LiveCaptureShared>();
  // No PulseFixture is needed here, since the refusal comes from the constructor's flag. Switching
  // off is still accepted, although nothing was ever on.
  SystemMonitorOutput output(shared, /*system_audio_active=*/true);
  auto enabled = output.handle_monitor_command(true);
  ASSERT_FALSE(enabled.has_value());
  EXPECT_EQ(enabled.error(),
            "System audio is already audible; Listen is disabled to prevent feedback");
  EXPECT_FALSE(shared->monitor_active.load());
  EXPECT_TRUE(output.handle_monitor_command(false).has_value());
}

// Counts the streams playing on the whole server, whoever owns them, from pactl's one line per
// stream. Tests that also run pacat must allow for its stream.
size_t sink_inputs(const PulseFixture& pulse) {
  auto listed = pulse.run_tool({"pactl", "list", "short", "sink-inputs"});
  // A fatal ASSERT can't be used in a function that returns a value, so a failed pactl is reported
  // here and the count goes on.
  EXPECT_EQ(listed.exit_code, 0) << listed.output;
  size_t lines = 0;
  std::istringstream in(listed.output);
  for (std::string line; std::getline(in, line);) lines += line.empty() ? 0 : 1;
  return lines;
}

// The mono s16 samples a parec recording has delivered.
std::vector<float> recorded(const PulseToolProcess& parec) {
  const std::string bytes = parec.output();
  // A recording still in progress can end in the middle of a sample. The odd byte is dropped, and
  // since each call converts the whole output again, the next poll reads that sample complete.
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int16_t v;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    out[i] = static_cast<float>(v) / 32768.0f;
  }
  return out;
}

// Looks at the newest samples alone, so silence from before the tone arrived doesn't count against
// it. The callers' 8820 samples are 0.2 s at 44100 Hz.
bool tail_has_tone(const std::vector<float>& samples, size_t tail, double hz) {
  // Without this check, stepping back by tail from the end would go past the beginning of a short
  // recording.
  if (samples.size() < tail) return false;
  std::vector<float> last(samples.end() - static_cast<std::ptrdiff_t>(tail), samples.end());
  return testing::tone_share(last, hz, 44100.0) > 0.9;
}

TEST(ListeningOutput, APipeSourceIsHeardOnTheDefaultSinkThroughOneOutput) {
  PulseFixture pulse;
  pulse.set_signal(0, testing::pulse_tone(1000.0, 0.5f));
  auto shared = std::make_shared<LiveCaptureShared>();
  shared->performance_enabled = true;
  auto input = capture::open_live_input({"Test Input", "mic", 1.0f, false}, shared);
  ASSERT_TRUE(input.has_value()) << input.error();
  ASSERT_TRUE(capture::start_live_input(**input).has_value());

  SystemMonitorOutput output(shared, /*system_audio_active=*/false);
  ASSERT_TRUE(output.handle_monitor_command(true).has_value());
  // Enabling a live output again succeeds without opening another: the enablement counter stays at
  // 1 and the server lists one stream.
  ASSERT_TRUE(output.handle_monitor_command(true).has_value());
  EXPECT_TRUE(shared->monitor_active.load());
  EXPECT_EQ(shared->monitor_sample_rate.load(), 44100u);
  EXPECT_EQ(shared->counters.load(LiveCounter::monitorPlaybackEnablements), 1u);
  EXPECT_EQ(sink_inputs(pulse), 1u);

  // Records the monitor of the sink, which carries whatever is played into it, so the tone is
  // checked after it has passed through the server.
  PulseToolProcess parec(pulse, {"parec", "--raw", "--format=s16le", "--rate=44100",
                                 "--channels=1", "--latency-msec=10",
                                 "--device=" + PulseFixture::sink_monitor_name()});
  std::vector<float> block(capture::kPendingSampleLimit);
  // Each poll does a capture loop's work by hand: drain the input, take the pending samples and
  // hand them to the output. If the pushing stopped, the queue would run empty and silence would
  // take the tone's place.
  const bool heard = eventually([&] {
    capture::drain_live_input(**input);
    const size_t got = (*input)->pending().pop_into(block);
    // Just the first got entries are new; the rest of block still holds samples from earlier
    // rounds.
    output.push_monitor_samples(std::span<const float>(block.data(), got));
    return tail_has_tone(recorded(parec), 8820, 1000.0);
  });
  EXPECT_TRUE(heard) << "recorded " << parec.output_size() << " bytes";

  ASSERT_TRUE(output.handle_monitor_command(false).has_value());
  EXPECT_FALSE(shared->monitor_active.load());
  EXPECT_EQ(shared->monitor_sample_rate.load(), 0u);
  EXPECT_TRUE(eventually([&] { return sink_inputs(pulse) == 0u; }));  // parec records, it plays nothing
}

// The capture thread drops its listening output when it ends (also when it ends by itself
// after a failure, with the session still in place): from then on nothing plays, and the
// session's status must not go on reporting listening as on.
TEST(ListeningOutput, TheEndOfTheOutputTurnsListeningOff) {
  PulseFixture pulse;
  auto shared = std::make_shared<LiveCaptureShared>();
  {
    // No off command is sent in this scope, so what is checked after it comes from the destructor
    // alone.
    SystemMonitorOutput output(shared, /*system_audio_active=*/false);
    ASSERT_TRUE(output.handle_monitor_command(true).has_value());
    ASSERT_TRUE(shared->monitor_active.load());
    output.push_monitor_samples(std::vector<float>(441, 0.25f));
    EXPECT_EQ(sink_inputs(pulse), 1u);
  }
  EXPECT_FALSE(shared->monitor_active.load());
  EXPECT_EQ(shared->monitor_sample_rate.load(), 0u);
  EXPECT_TRUE((**shared->monitor_queue.lock()).empty());
  EXPECT_FALSE((**shared->monitor_resampler.lock()).has_value());
  EXPECT_TRUE(eventually([&] { return sink_inputs(pulse) == 0u; }));
}

// The module of the server's null sink (the only sink of a fixture without pipe sources).
std::string null_sink_module(const PulseFixture& pulse) {
  // The short listing separates its columns with tabs and starts with the module's index, which is
  // what unload-module takes. If nothing matches, the result is an empty string, which the caller
  // checks for.
  auto modules = pulse.run_tool({"pactl", "list", "short", "modules"});
  std::istringstream lines(modules.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("module-null-sink") != std::string::npos) return line.substr(0, line.find('\t'));
  }
  return {};
}

// Headphones unplugged while listening, with no other output to move to: the output's
// stream ends, so listening reads off, and switching it on again (once an output is back)
// opens a new output instead of answering success over the dead one.
TEST(ListeningOutput, AnOutputWhoseSinkGoesAwayTurnsListeningOffAndOpensAnewWhenEnabled) {
  PulseFixture pulse(testing::PulseFixtureOptions{{}});
  auto shared = std::make_shared<LiveCaptureShared>();
  SystemMonitorOutput output(shared, /*system_audio_active=*/false);
  ASSERT_TRUE(output.handle_monitor_command(true).has_value());
  ASSERT_EQ(sink_inputs(pulse), 1u);
  const std::string module = null_sink_module(pulse);
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(pulse.run_tool({"pactl", "unload-module", module}).exit_code, 0);
  // No command is sent to the output here. The flag falls when the stream ends, which happens on
  // the server's time.
  EXPECT_TRUE(eventually([&] { return !shared->monitor_active.load(); }));

  ASSERT_EQ(
      pulse.run_tool({"pactl", "load-module", "module-null-sink", "sink_name=qv_again"}).exit_code,
      0);
  ASSERT_EQ(pulse.run_tool({"pactl", "set-default-sink", "qv_again"}).exit_code, 0);
  // The same output object is enabled again with no off command in between, so it has to notice by
  // itself that its earlier stream is gone.
  ASSERT_TRUE(output.handle_monitor_command(true).has_value());
  EXPECT_TRUE(shared->monitor_active.load());
  EXPECT_EQ(sink_inputs(pulse), 1u);
}

TEST(SystemAudio, CapturesWhatIsPlayedIntoTheDefaultSinkWhileItsClockRuns) {
  PulseFixture pulse;
  auto shared = std::make_shared<LiveCaptureShared>();
  auto input = open_capture_input({"System audio", "sys", 1.0f, false}, shared);
  ASSERT_TRUE(input.has_value()) << input.error();
  {
    // The scope releases the device_info lock before the capture is started.
    auto info = shared->device_info.lock();
    EXPECT_EQ((*info)->sample_format, "I16");
    EXPECT_EQ((*info)->sample_rate, 44100u);
    EXPECT_EQ((*info)->channels, 2u);
  }
  EXPECT_EQ((*input)->device_label(), "System audio");
  // The clock stream is there before start() is called, so opening the input is what creates it.
  EXPECT_EQ(sink_inputs(pulse), 1u);  // the silent clock stream
  ASSERT_TRUE((*input)->start().has_value());

  // Two seconds of a 1 kHz tone at 48 kHz stereo, played by pacat.
  const auto tone_file = pulse.folder() / "tone.raw";
  {
    // The scope closes the stream, which flushes the file before pacat opens it.
    std::ofstream out(tone_file, std::ios::binary);
    for (int i = 0; i < 96000; ++i) {
      // One cycle of the tone is 48000 / 1000 = 48 frames. The peak of 12000 is well inside the
      // 16-bit range, so nothing clips.
      const auto v = static_cast<int16_t>(
          std::lrint(12000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0)));
      out.write(reinterpret_cast<const char*>(&v), 2);
      out.write(reinterpret_cast<const char*>(&v), 2);
    }
  }
  PulseToolProcess pacat(pulse, {"pacat", "--raw", "--format=s16le", "--rate=48000",
                                 "--channels=2", "--device=" + PulseFixture::sink_name(),
                                 tone_file.string()});
  std::vector<float> captured;
  std::vector<float> block(capture::kPendingSampleLimit);
  const bool heard = eventually([&] {
    (*input)->drain();
    const size_t got = (*input)->pending().pop_into(block);
    captured.insert(captured.end(), block.begin(), block.begin() + got);
    // The tone must read 1000 Hz at 44100 Hz, mono. Left at its 48000 Hz rate it would read about
    // 919 Hz, and with both channels interleaved 500 Hz.
    return tail_has_tone(captured, 8820, 1000.0);
  });
  EXPECT_TRUE(heard) << "captured " << captured.size() << " samples";
  EXPECT_FALSE(**shared->capture_ended.lock());

  // Destroying the input ends the clock stream. Pacat may or may not have finished by then, so
  // zero and one are both accepted.
  input->reset();
  EXPECT_TRUE(eventually([&] { return sink_inputs(pulse) <= 1u; }));  // only pacat's remains
}

TEST(SystemAudio, WithoutADefaultSinkNeitherSystemAudioNorListeningOpens) {
  PulseFixture pulse(testing::PulseFixtureOptions{{}});
  auto modules = pulse.run_tool({"pactl", "list", "short", "modules"});
  std::string null_sink;
  std::istringstream lines(modules.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("module-null-sink") != std::string::npos) null_sink = line.substr(0, line.find('\t'));
  }
  ASSERT_FALSE(null_sink.empty()) << modules.output;
  // With its null sink unloaded, the server has no sink left, and so no default one.
  ASSERT_EQ(pulse.run_tool({"pactl", "unload-module", null_sink}).exit_code, 0);

  auto shared = std::make_shared<LiveCaptureShared>();
  auto input = open_capture_input({"System audio", "sys", 1.0f, false}, shared);
  ASSERT_FALSE(input.has_value());
  EXPECT_EQ(input.error(), "No system audio output is available");

  SystemMonitorOutput output(shared, false);
  auto enabled = output.handle_monitor_command(true);
  ASSERT_FALSE(enabled.has_value());
  // The two paths report the same condition in different words, and both texts are pinned here.
  EXPECT_EQ(enabled.error(), "no audio output device available");
  EXPECT_FALSE(shared->monitor_active.load());
}

}  // namespace
}  // namespace quorvane::audio::system_capture
