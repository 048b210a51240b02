#pragma once
// System audio and listening over PulseAudio.
//
// "System audio" captures the monitor source of the server's default sink. For as long as
// that input exists it also plays silence into the sink (the system audio clock), which
// keeps the sink from suspending so that its monitor keeps delivering.
//
// Listening plays the sum of the live inputs back on the default sink, mono on every
// channel, resampled to the sink's rate, through a half-second queue; it is refused while
// "System audio" is an input, to prevent feedback.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture/capture_source.h"
#include "audio/capture/live_capture_shared.h"
#include "audio/capture/live_input_stream.h"
#include "audio/capture/sample_convert.h"

namespace quorvane::audio::system_capture {

using capture::LiveCaptureShared;
using capture::LiveInputSpec;
using capture::SampleFormat;

inline constexpr std::string_view kSystemCaptureLogTarget = "quorvane_lib::audio::system_capture";
inline constexpr std::string_view kNoSystemOutputText = "No system audio output is available";
inline constexpr std::string_view kListenRefusalText =
    "System audio is already audible; Listen is disabled to prevent feedback";

// The loopback input on the default sink's monitor, already carrying its started clock
// stream; the caller prefixes errors with "System audio" and ": ".
std::expected<std::unique_ptr<capture::LiveInputStream>, std::string> open_system_audio_input(
    const LiveInputSpec& live_input, const std::shared_ptr<LiveCaptureShared>& shared);

// The capture thread's input opener: "System audio" (byte for byte) opens the loopback
// input, any other label the input device of that label.
std::expected<std::unique_ptr<capture::CaptureSource>, std::string> open_capture_input(
    const LiveInputSpec& live_input, const std::shared_ptr<LiveCaptureShared>& shared);

// The silence of one sample of `format`: 0x80 for U8, 0x00 0x80 for U16, 0x00 otherwise.
std::vector<std::byte> silence_pattern(SampleFormat format);

// Writes whole copies of `pattern` from the start of `buffer`, as many as fit.
void fill_silence_block(std::span<const std::byte> pattern, std::span<std::byte> buffer);

// Fills one output buffer of `format` over `channels` (0 counts as 1) from the listening
// queue: each frame takes the queue's oldest sample (0 when empty), clamped to [-1, 1], on
// every channel. `values` is reusable scratch.
void play_monitor_block(LiveCaptureShared& shared, SampleFormat format, uint32_t channels,
                        std::span<std::byte> buffer, std::vector<float>& values);

// Empties `monitor_queue`, removes `monitor_resampler` and sets `monitor_sample_rate` to 0.
void reset_monitor_output(LiveCaptureShared& shared);

// Feeds the listening queue with one iteration's mix of the live inputs (44,100 Hz):
// nothing unless listening is on with a known rate; converted to the output's rate; the
// queue is kept to the newest half second.
void push_monitor_samples(LiveCaptureShared& shared, std::span<const float> samples,
                          std::vector<float>& converted);

// The listening output of one capture thread.
class SystemMonitorOutput : public capture::MonitorOutput {
public:
  SystemMonitorOutput(std::shared_ptr<LiveCaptureShared> shared, bool system_audio_active);
  ~SystemMonitorOutput() override;
  std::expected<void, std::string> handle_monitor_command(bool enabled) override;
  void push_monitor_samples(std::span<const float> samples) override;

private:
  std::shared_ptr<LiveCaptureShared> shared_;
  bool system_audio_active_;
  std::unique_ptr<capture::PulsePlaybackStream> output_;
  // Set by the output's error callback when its stream failed (its device went away).
  std::shared_ptr<std::atomic<bool>> output_failed_;
  std::vector<float> converted_;
};

// The capture thread's listening output maker.
std::unique_ptr<capture::MonitorOutput> make_monitor_output(
    const std::shared_ptr<LiveCaptureShared>& shared, bool system_audio_active);

}  // namespace quorvane::audio::system_capture
