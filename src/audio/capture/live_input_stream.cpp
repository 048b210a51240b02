/*
 * Opens a PulseAudio source found by its label and connects its callbacks to the session.
 * Fragments arrive on the stream's own loop thread, pass through `capture_input_fragment` into the
 * ring, and are taken out by the capture thread through `drain`; the ring is the meeting point for
 * samples, the shared block for errors and counters. A stream delivers nothing until `start` has
 * uncorked it.
 */
#include "audio/capture/live_input_stream.h"

#include <utility>

#include "audio/capture/pulse_client.h"
#include "audio/capture/pulse_devices.h"

namespace quorvane::audio::capture {
namespace {

// Room the data callback's mono list starts with: a fragment of 10 ms at 192 kHz, so that
// ordinary fragments never make it grow.
constexpr size_t kInitialMonoRoom = 1920;

std::string unsupported_format(std::string_view name) {
  return "unsupported audio input sample format: " + std::string(name);
}

// What the data callback owns: the stream's format, its mono scratch, the ring's producer
// and the session record for the counters.
struct InputCallbackState {
  // Fields are filled by position in `open_input_on_device`, so their order has to match that
  // initialiser.
  std::shared_ptr<LiveCaptureShared> shared;
  SampleFormat format;
  uint32_t channels;
  std::vector<float> mono;
  SampleRingProducer ring;
};

}  // namespace

LiveInputStream::LiveInputStream(std::unique_ptr<PulseRecordStream> stream, SampleRingConsumer ring,
                                 const InputDeviceConfig& config, const LiveInputSpec& live_input)
    : ring_source_(std::move(ring), config.sample_rate, live_input.device_label, live_input.id,
                   live_input.gain, live_input.muted),
      stream_(std::move(stream)) {}

// Defined here because the header merely forward-declares the two stream classes, and destroying a
// unique_ptr needs the complete type.
LiveInputStream::~LiveInputStream() = default;

std::expected<void, std::string> LiveInputStream::start() { return stream_->start(); }

void LiveInputStream::keep_with(std::unique_ptr<PulsePlaybackStream> companion) {
  companion_ = std::move(companion);
}

std::expected<std::unique_ptr<LiveInputStream>, std::string> open_live_input(
    const LiveInputSpec& live_input, const std::shared_ptr<LiveCaptureShared>& shared) {
  auto devices = enumerate_audio_input_devices();
  if (!devices) return std::unexpected(std::move(devices.error()));
  const AudioInputDevice* device = nullptr;
  for (const auto& entry : *devices) {
    // Of several devices with the same label, the first listed is opened.
    if (entry.label == live_input.device_label) {
      device = &entry;
      break;
    }
  }
  if (device == nullptr) {
    return std::unexpected("audio input device not found: " + live_input.device_label);
  }
  const pa_sample_spec& source_spec = device->source.spec;
  auto format = sample_format_for_pulse(source_spec.format);
  if (!format) return std::unexpected(unsupported_format(pulse_format_name(source_spec.format)));
  InputDeviceConfig config{*format, source_spec.rate, source_spec.channels};
  return open_input_on_device(device->source.name, config, live_input, shared);
}

std::expected<std::unique_ptr<LiveInputStream>, std::string> open_input_on_device(
    const std::string& source_name, const InputDeviceConfig& config,
    const LiveInputSpec& live_input, const std::shared_ptr<LiveCaptureShared>& shared) {
  // Written before the format check, so the status names the format even when the open is refused
  // below. A poisoned lock skips the details and the open goes on.
  if (auto info = shared->device_info.lock()) {
    (*info)->sample_format = std::string(sample_format_name(config.format));
    (*info)->sample_rate = config.sample_rate;
    (*info)->channels = static_cast<uint16_t>(config.channels);
  }
  // The stream format may differ from the source's: a big-endian 16-bit source maps to I16 and is
  // requested as S16LE, and the server converts.
  const pa_sample_format_t pulse_format = pulse_format_for(config.format);
  if (pulse_format == PA_SAMPLE_INVALID) {
    return std::unexpected(unsupported_format(sample_format_name(config.format)));
  }
  auto [producer, consumer] = make_sample_ring(kSampleRingCapacity);
  // Copies of the callback share one scratch list and one ring producer. The state also holds the
  // shared block, which thus lives as long as the callback does.
  auto state = std::make_shared<InputCallbackState>(
      InputCallbackState{shared, config.format, config.channels, {}, std::move(producer)});
  state->mono.reserve(kInitialMonoRoom);
  const pa_sample_spec pulse_spec{pulse_format, config.sample_rate,
                                  static_cast<uint8_t>(config.channels)};
  auto stream = PulseRecordStream::open(
      source_name, pulse_spec,
      [state](std::span<const std::byte> bytes) {
        capture_input_fragment(*state->shared, state->format, state->channels, bytes,
                               state->mono, state->ring);
      },
      [shared](InputStreamErrorKind kind, std::string_view text) {
        on_input_stream_error(*shared, kind, text);
      });
  if (!stream) return std::unexpected(std::move(stream.error()));
  return std::make_unique<LiveInputStream>(std::move(*stream), std::move(consumer), config,
                                           live_input);
}

std::expected<void, std::string> start_live_input(LiveInputStream& stream) {
  return stream.start();
}

uint64_t drain_live_input(LiveInputStream& stream) { return stream.drain(); }

float effective_gain(const LiveInputStream& stream) { return stream.effective_gain(); }

void on_input_stream_error(LiveCaptureShared& shared, InputStreamErrorKind kind,
                           std::string_view text) {
  if (kind == InputStreamErrorKind::xrun) {
    // An xrun loses samples but the stream goes on, so it does not become a session error.
    shared.discontinuities.fetch_add(1);
    return;
  }
  // The text is stored before the stop is raised, so a thread that sees the stop can already find
  // the reason.
  report_capture_failure(shared, "audio input stream error: " + std::string(text));
  // The capture thread ends with its input: later steering finds it stopped.
  request_capture_stop(shared);
}

void capture_input_fragment(LiveCaptureShared& shared, SampleFormat format, uint32_t channels,
                            std::span<const std::byte> bytes, std::vector<float>& mono,
                            SampleRingProducer& ring) {
  // Taken before the conversion so that the duration covers it; the block is captured whether or
  // not counting is on.
  const auto stretch = begin_perf_stretch(shared);
  const InputBlockCounts counts = capture_input_block(format, bytes, channels, mono, ring);
  if (!stretch) return;
  // One update carries the whole callback, so a reset cannot split it. If the generation moved
  // from 4 to 5 during the conversion, nothing of this callback is counted.
  guarded_counter_update(shared, stretch->epoch, [&](LivePerformanceCounters& c) {
    c.add(LiveCounter::inputCallbacks, 1);
    c.add(LiveCounter::inputSamples, counts.samples);
    c.add(LiveCounter::inputMonoSamples, counts.mono);
    c.add(LiveCounter::ringPushedSamples, counts.pushed);
    c.add(LiveCounter::ringPushDrops, counts.drops());
    c.add_duration(LiveCounter::inputCallbackTotalMicros, LiveCounter::inputCallbackMaxMicros,
                   stretch->elapsed_nanos());
  });
}

}  // namespace quorvane::audio::capture
