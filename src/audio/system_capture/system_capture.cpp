/*
 * Plays and records through the default PulseAudio sink. For recording, a silent stream is started
 * on the sink and then handed to the input opened on its monitor, so the input carries it. For
 * listening, handle_monitor_command opens a stream, push_monitor_samples appends the mix to a
 * queue in LiveCaptureShared, and the stream's callback drains that queue through
 * play_monitor_block. The flag monitor_active gates the appending, and a monitor_sample_rate of 0
 * means that no output is ready. The queue and the resampler are reached through their locks, and
 * a lock that yields nothing skips the step.
 */
#include "audio/system_capture/system_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "audio/capture/pulse_client.h"
#include "logging/log.h"

namespace quorvane::audio::system_capture {
namespace {

using capture::kCaptureSampleRate;
using capture::PulseConnection;
using capture::PulsePlaybackStream;

// Half a second of the listening output's rate.
constexpr double kMonitorQueueSecs = 0.5;

// Error callback of the silent clock stream. It only logs, so a clock failure does not by itself
// end the capture.
void log_system_clock_error(std::string_view text) {
  logging::log_event(logging::Level::warn, kSystemCaptureLogTarget,
                     "system audio output clock failed", {{"error", text}});
}

// The default sink: none when the server has no default sink (or it is gone).
std::expected<std::optional<capture::PulseSinkEntry>, std::string> default_sink(
    PulseConnection& connection) {
  auto defaults = connection.server_defaults();
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  // Having no default sink is a success with an empty value. Callers test the outer result for a
  // server error first, then the inner one for absence.
  if (defaults->default_sink.empty()) return std::optional<capture::PulseSinkEntry>();
  return connection.sink(defaults->default_sink);
}

template <typename T>
void store_sample(std::byte* at, T value) {
  // Copying bytes avoids an unaligned write, since a slot in the byte buffer need not be aligned
  // for T.
  std::memcpy(at, &value, sizeof(T));
}

// The clamp comes before the cast because converting an out-of-range float to an integer is
// undefined. With scale 32768, an x of 0.5 gives 16384, while 1.0 gives 32768 and is held at
// 32767.
int32_t clamp_truncate(float x, float scale, float low, float high) {
  return static_cast<int32_t>(std::clamp(x * scale, low, high));
}

// Expects x in [-1, 1], which play_monitor_block ensures by clamping; the I32 case relies on it at
// the low end.
void write_monitor_sample(SampleFormat format, float x, std::byte* at) {
  switch (format) {
    case SampleFormat::I8:
      store_sample(at, static_cast<int8_t>(clamp_truncate(x, 128.0f, -128.0f, 127.0f)));
      break;
    case SampleFormat::U8:
      // Unsigned formats are the signed value moved up by half the range: -1.0 becomes 0, 0.0
      // becomes 128 and 1.0 becomes 255.
      store_sample(at,
                   static_cast<uint8_t>(clamp_truncate(x, 128.0f, -128.0f, 127.0f) + 128));
      break;
    case SampleFormat::I16:
      store_sample(at, static_cast<int16_t>(clamp_truncate(x, 32768.0f, -32768.0f, 32767.0f)));
      break;
    case SampleFormat::U16:
      store_sample(at, static_cast<uint16_t>(
                           clamp_truncate(x, 32768.0f, -32768.0f, 32767.0f) + 32768));
      break;
    case SampleFormat::I24:
      // Stored as a whole int32_t, so an I24 slot has to be four bytes wide.
      store_sample(at, clamp_truncate(x, 8388608.0f, -8388608.0f, 8388607.0f));
      break;
    // The low end needs no check: an x of -1 scales to exactly -2147483648, which int32 holds.
    case SampleFormat::I32: {
      // Single precision above 2147483520 reaches 2^31, which int32 cannot hold.
      const float scaled = x * 2147483648.0f;
      store_sample(at, scaled > 2147483520.0f ? int32_t{2147483647}
                                              : static_cast<int32_t>(scaled));
      break;
    }
    case SampleFormat::F32:
      store_sample(at, x);
      break;
    case SampleFormat::F64:
      store_sample(at, static_cast<double>(x));
      break;
  }
}

}  // namespace

std::vector<std::byte> silence_pattern(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return {std::byte{0x80}};
    case SampleFormat::U16:
      // The midpoint 32768 (0x8000) with its low byte first.
      return {std::byte{0x00}, std::byte{0x80}};
    // Zero is all zero bits in the signed and floating formats, so a single byte serves every
    // sample width.
    default:
      return {std::byte{0x00}};
  }
}

void fill_silence_block(std::span<const std::byte> pattern, std::span<std::byte> buffer) {
  // Also keeps the division below from dividing by zero.
  if (pattern.empty()) return;
  // A tail shorter than the pattern is left as it was: 5 bytes with a 2-byte pattern get two
  // copies, and the last byte is untouched.
  const size_t copies = buffer.size() / pattern.size();
  for (size_t i = 0; i < copies; ++i) {
    std::memcpy(buffer.data() + i * pattern.size(), pattern.data(), pattern.size());
  }
}

std::expected<std::unique_ptr<capture::LiveInputStream>, std::string> open_system_audio_input(
    const LiveInputSpec& live_input, const std::shared_ptr<LiveCaptureShared>& shared) {
  auto connection = PulseConnection::connect("sys-audio-clock");
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto sink = default_sink(**connection);
  if (!sink) return std::unexpected(std::move(sink.error()));
  if (!*sink) return std::unexpected(std::string(kNoSystemOutputText));
  // This refers into the local sink, which lives until the function returns; only the connection
  // is moved into the stream.
  const pa_sample_spec& sink_spec = (*sink)->spec;
  auto format = capture::sample_format_for_pulse(sink_spec.format);
  if (!format) {
    return std::unexpected("Unsupported system output sample format: " +
                           capture::pulse_format_name(sink_spec.format));
  }
  // The format is mapped back from SampleFormat rather than copied from the sink, so the stream
  // uses the very format that the silence pattern is built for.
  const pa_sample_spec clock_spec{capture::pulse_format_for(*format), sink_spec.rate,
                                  sink_spec.channels};
  auto clock = PulsePlaybackStream::open(
      std::move(*connection), (*sink)->name, clock_spec,
      [pattern = silence_pattern(*format)](std::span<std::byte> buffer) {
        fill_silence_block(pattern, buffer);
      },
      log_system_clock_error);
  if (!clock) {
    return std::unexpected("Could not keep the system audio clock running: " + clock.error());
  }
  // The clock must be running before the monitor is opened, because a suspended sink's monitor
  // delivers nothing.
  if (auto started = (*clock)->start(); !started) {
    return std::unexpected("Could not start the system audio clock: " + started.error());
  }
  const capture::InputDeviceConfig config{*format, sink_spec.rate, sink_spec.channels};
  auto input = capture::open_input_on_device((*sink)->monitor_source, config, live_input, shared);
  // On this path the clock is still a local and is destroyed on return, so a failed open leaves no
  // silent stream behind.
  if (!input) return std::unexpected(std::move(input.error()));
  (*input)->keep_with(std::move(*clock));
  return input;
}

std::expected<std::unique_ptr<capture::CaptureSource>, std::string> open_capture_input(
    const LiveInputSpec& live_input, const std::shared_ptr<LiveCaptureShared>& shared) {
  auto input = live_input.device_label == capture::kSystemAudioLabel
                   ? open_system_audio_input(live_input, shared)
                   : capture::open_live_input(live_input, shared);
  if (!input) return std::unexpected(std::move(input.error()));
  // The pointer is converted to its base class here because the two result types differ.
  return std::unique_ptr<capture::CaptureSource>(std::move(*input));
}

// ---------------------------------------------------------------------------------------

void reset_monitor_output(LiveCaptureShared& shared) {
  // Each guard lives only for its own if statement, so the two locks are never held together here.
  if (auto queue = shared.monitor_queue.lock()) (*queue)->clear();
  if (auto resampler = shared.monitor_resampler.lock()) (*resampler)->reset();
  shared.monitor_sample_rate.store(0);
}

void push_monitor_samples(LiveCaptureShared& shared, std::span<const float> samples,
                          std::vector<float>& converted) {
  if (!shared.monitor_active.load()) return;
  // Read once, so the resampling and the queue limit below use the same rate even if it is changed
  // meanwhile.
  const uint32_t rate = shared.monitor_sample_rate.load();
  if (rate == 0) return;
  std::span<const float> to_queue = samples;
  if (rate != kCaptureSampleRate) {
    auto resampler = shared.monitor_resampler.lock();
    if (!resampler) return;
    // handle_monitor_command normally creates the resampler; this covers an empty slot. It stays
    // in the shared state for the following blocks.
    if (!**resampler) **resampler = capture::make_linear_resampler(kCaptureSampleRate, rate);
    converted.clear();
    capture::resample_linear(***resampler, samples, converted);
    // This is only a view, so converted must not change until the insert below is done.
    to_queue = converted;
  }
  auto queue = shared.monitor_queue.lock();
  if (!queue) return;
  (*queue)->insert((*queue)->end(), to_queue.begin(), to_queue.end());
  // At 48000 Hz the limit is 24000 samples. A queue that has grown to 24480 loses its 480 oldest,
  // which bounds how far listening can lag behind the inputs.
  const auto limit = static_cast<size_t>(std::lround(rate * kMonitorQueueSecs));
  if ((*queue)->size() > limit) {
    (*queue)->erase((*queue)->begin(),
                    (*queue)->begin() + static_cast<std::ptrdiff_t>((*queue)->size() - limit));
  }
}

// Runs as the output stream's data callback, taking from the queue that push_monitor_samples
// fills.
void play_monitor_block(LiveCaptureShared& shared, SampleFormat format, uint32_t channels,
                        std::span<std::byte> buffer, std::vector<float>& values) {
  const uint32_t c = std::max<uint32_t>(channels, 1);
  const size_t sample_bytes = capture::sample_format_bytes(format);
  // Whole frames only: 4096 bytes of 16-bit stereo make 4096 / 2 / 2 = 1024 frames.
  const size_t frames = buffer.size() / sample_bytes / c;
  // Starting from zeros makes a queue that is short, or whose lock yields nothing, play as
  // silence.
  values.assign(frames, 0.0f);
  // Samples are copied out first and converted after the lock is released, which keeps the wait
  // short for the thread that pushes.
  if (auto queue = shared.monitor_queue.lock()) {
    for (size_t f = 0; f < frames && !(*queue)->empty(); ++f) {
      // A sum of several inputs can exceed full scale, and write_monitor_sample depends on this
      // range.
      values[f] = std::clamp((*queue)->front(), -1.0f, 1.0f);
      (*queue)->pop_front();
    }
  }
  for (size_t f = 0; f < frames; ++f) {
    for (uint32_t ch = 0; ch < c; ++ch) {
      write_monitor_sample(format, values[f], buffer.data() + (f * c + ch) * sample_bytes);
    }
  }
  const size_t written = frames * c * sample_bytes;
  // Covers the bytes of a last partial frame: with 4098 bytes of 16-bit stereo, the final 2 bytes
  // are filled.
  if (written < buffer.size()) fill_silence_block(silence_pattern(format), buffer.subspan(written));
}

// ---------------------------------------------------------------------------------------

SystemMonitorOutput::SystemMonitorOutput(std::shared_ptr<LiveCaptureShared> shared,
                                         bool system_audio_active)
    : shared_(std::move(shared)), system_audio_active_(system_audio_active) {}

// The capture thread ends: listening ends with its output, as a switch-off would end it.
SystemMonitorOutput::~SystemMonitorOutput() {
  // The order matters: feeding is switched off first, then the stream that drains the queue goes,
  // and only then is the shared state cleared. Clearing first would let a push that still sees the
  // flag fill the queue again.
  shared_->monitor_active.store(false);
  output_.reset();
  reset_monitor_output(*shared_);
}

// Switching off always succeeds, even while system audio is an input. Switching on reuses a
// working output or builds a new one, and every error return leaves output_ empty.
std::expected<void, std::string> SystemMonitorOutput::handle_monitor_command(bool enabled) {
  LiveCaptureShared& shared = *shared_;
  auto count_enablement = [&] {
    capture::count_guarded(shared, capture::LiveCounter::monitorPlaybackEnablements);
  };
  if (!enabled) {
    shared.monitor_active.store(false);
    output_.reset();
    reset_monitor_output(shared);
    return {};
  }
  if (system_audio_active_) return std::unexpected(std::string(kListenRefusalText));
  // An output whose stream failed plays nothing more: it is replaced by a new one.
  if (output_ != nullptr && output_failed_->load()) output_.reset();
  if (output_ != nullptr) {
    // The exchange returns the previous state, so repeated switch-on commands count as one
    // enablement.
    if (!shared.monitor_active.exchange(true)) count_enablement();
    return {};
  }

  // Clears what a previous or failed output left behind, such as samples resampled for another
  // rate.
  shared.monitor_active.store(false);
  reset_monitor_output(shared);
  auto connection = PulseConnection::connect("live-audio-out");
  if (!connection) return std::unexpected("could not read output config: " + connection.error());
  auto sink = default_sink(**connection);
  if (!sink) return std::unexpected("could not read output config: " + sink.error());
  if (!*sink) return std::unexpected(std::string("no audio output device available"));
  const pa_sample_spec& sink_spec = (*sink)->spec;
  auto format = capture::sample_format_for_pulse(sink_spec.format);
  if (!format || *format == SampleFormat::I24) {
    const std::string name = format ? std::string(capture::sample_format_name(*format))
                                    : capture::pulse_format_name(sink_spec.format);
    return std::unexpected("unsupported audio output sample format: " + name);
  }
  const pa_sample_spec output_spec{capture::pulse_format_for(*format), sink_spec.rate,
                                   sink_spec.channels};
  // Shared rather than a plain member, because the error callback can run before output_failed_ is
  // assigned below.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  // Both callbacks hold their own reference to the shared state. The data callback also keeps its
  // scratch vector between calls.
  auto output = PulsePlaybackStream::open(
      std::move(*connection), (*sink)->name, output_spec,
      [shared = shared_, format = *format, channels = uint32_t{sink_spec.channels},
       values = std::vector<float>()](std::span<std::byte> buffer) mutable {
        play_monitor_block(*shared, format, channels, buffer, values);
      },
      // The output's device went away (the last sink was removed): listening is off.
      [shared = shared_, failed](std::string_view) {
        failed->store(true);
        shared->monitor_active.store(false);
      });
  if (!output) return std::unexpected("could not open audio monitor output: " + output.error());
  // The rate and the resampler are set before monitor_active, so a push that sees listening on
  // finds them ready.
  shared.monitor_sample_rate.store(sink_spec.rate);
  if (sink_spec.rate != kCaptureSampleRate) {
    if (auto resampler = shared.monitor_resampler.lock()) {
      **resampler = capture::make_linear_resampler(kCaptureSampleRate, sink_spec.rate);
    }
  }
  // On failure monitor_active is still false, so the rate just stored has no effect, and the next
  // command resets it.
  if (auto started = (*output)->start(); !started) {
    return std::unexpected("could not start audio monitor output: " + started.error());
  }
  output_ = std::move(*output);
  output_failed_ = std::move(failed);
  // The callback sets failed and then clears the flag, while this side sets the flag and then
  // reads failed. Whichever way the two interleave, a failed output ends with listening off.
  shared.monitor_active.store(true);
  // A failure reported meanwhile wins over the switch-on just made.
  if (output_failed_->load()) shared.monitor_active.store(false);
  count_enablement();
  return {};
}

void SystemMonitorOutput::push_monitor_samples(std::span<const float> samples) {
  // The namespace is spelled out because the plain name would find this member function instead of
  // the free one.
  system_capture::push_monitor_samples(*shared_, samples, converted_);
}

std::unique_ptr<capture::MonitorOutput> make_monitor_output(
    const std::shared_ptr<LiveCaptureShared>& shared, bool system_audio_active) {
  return std::make_unique<SystemMonitorOutput>(shared, system_audio_active);
}

}  // namespace quorvane::audio::system_capture
