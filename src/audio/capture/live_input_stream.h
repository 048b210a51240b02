#pragma once
// A live input of a session: a PulseAudio record stream on one source, in the source's own
// sample spec, whose data callback converts each delivered fragment, down-mixes it to mono
// and pushes it into a lock-free ring; and the capture thread's side of that ring (the
// conversion to 44,100 Hz and the queue of samples waiting to be mixed).
//
// Every stream has its own threaded main loop, so its callbacks run on a thread of their
// own. A stream asks for fragments of about 10 ms (the server's default record fragment is
// far larger and would delay every frame). A stream is created paused (corked) and stops
// when it is dropped.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "audio/capture/capture_source.h"
#include "audio/capture/live_capture_shared.h"
#include "audio/capture/sample_convert.h"

namespace quorvane::audio::capture {

class PulseRecordStream;
class PulsePlaybackStream;

// The configuration an input is opened with: the source's sample spec mapped to the
// formats the status reports.
struct InputDeviceConfig {
  SampleFormat format = SampleFormat::I16;
  uint32_t sample_rate = kCaptureSampleRate;
  uint32_t channels = 2;
};

// An opened input, owned by the capture thread.
class LiveInputStream : public CaptureSource {
public:
  LiveInputStream(std::unique_ptr<PulseRecordStream> stream, SampleRingConsumer ring,
                  const InputDeviceConfig& config, const LiveInputSpec& live_input);
  ~LiveInputStream() override;

  std::expected<void, std::string> start() override;
  uint64_t drain() override { return ring_source_.drain(); }
  BoundedSampleQueue& pending() override { return ring_source_.pending(); }
  float effective_gain() const override { return ring_source_.effective_gain(); }
  const std::string& id() const override { return ring_source_.id(); }
  const std::string& device_label() const override { return ring_source_.device_label(); }
  void set_level(float gain, bool muted) override { ring_source_.set_level(gain, muted); }

  // A playback stream that lives and stops with this input (the system audio clock).
  void keep_with(std::unique_ptr<PulsePlaybackStream> companion);

private:
  RingCaptureSource ring_source_;
  std::unique_ptr<PulsePlaybackStream> companion_;
  // Dropped first: the device stops before the clock stream and the ring go.
  std::unique_ptr<PulseRecordStream> stream_;
};

// Opens the input device whose label (as listed by `enumerate_audio_input_devices`) equals
// the input's `device_label`; paused. The error text is prefixed by the caller with the
// label and ": ".
std::expected<std::unique_ptr<LiveInputStream>, std::string> open_live_input(
    const LiveInputSpec& live_input, const std::shared_ptr<LiveCaptureShared>& shared);

// The common part, also used for system audio: records `device_info`, creates the ring and
// the record stream on `source_name` in `config`, paused.
std::expected<std::unique_ptr<LiveInputStream>, std::string> open_input_on_device(
    const std::string& source_name, const InputDeviceConfig& config,
    const LiveInputSpec& live_input, const std::shared_ptr<LiveCaptureShared>& shared);

// Starts the stream: nothing, or the library's text.
std::expected<void, std::string> start_live_input(LiveInputStream& stream);

// Moves every sample now in the ring into `pending()` (at 44,100 Hz); answers how many
// samples it took from the ring.
uint64_t drain_live_input(LiveInputStream& stream);

// The gain clamped to [0, 1]; 0 when not finite or muted.
float effective_gain(const LiveInputStream& stream);

// What an input stream reported: a buffer under- or overrun (the server's overflow
// notice, or a hole in the recorded data), or a failure of the stream or its connection.
enum class InputStreamErrorKind : uint8_t { xrun, failure };

// The error callback: an xrun counts one discontinuity; a failure ends the capture with
// "audio input stream error: " + `text`.
void on_input_stream_error(LiveCaptureShared& shared, InputStreamErrorKind kind,
                           std::string_view text);

// The data callback's work for one delivered fragment, with the counters of a measured
// callback.
void capture_input_fragment(LiveCaptureShared& shared, SampleFormat format, uint32_t channels,
                            std::span<const std::byte> bytes, std::vector<float>& mono,
                            SampleRingProducer& ring);

}  // namespace quorvane::audio::capture
