#pragma once
// What the capture thread sees of its live inputs and of the listening output: a source
// whose device callback pushes mono samples into a ring, drained into a bounded queue of
// samples at 44,100 Hz that wait to be mixed; and an output that plays the sum of the
// live inputs back. The input streams and the listening output implement these; tests
// drive the capture thread through sources of their own.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/capture/resampler.h"
#include "audio/capture/sample_ring.h"

namespace quorvane::audio::capture {

// Samples a live input keeps waiting to be mixed: 100 ms at 44,100 Hz.
inline constexpr size_t kPendingSampleLimit = 4410;

inline constexpr uint32_t kCaptureSampleRate = 44100;

// One opened live input, owned by the capture thread.
class CaptureSource {
public:
  virtual ~CaptureSource() = default;
  // Starts the device; the device library's text on failure.
  virtual std::expected<void, std::string> start() = 0;
  // Moves what the device delivered into `pending()`; answers how many samples it took
  // from the device's ring (before any rate conversion).
  virtual uint64_t drain() = 0;
  virtual BoundedSampleQueue& pending() = 0;
  // The gain clamped to [0, 1]; 0 when not finite or muted.
  virtual float effective_gain() const = 0;
  virtual const std::string& id() const = 0;
  virtual const std::string& device_label() const = 0;
  virtual void set_level(float gain, bool muted) = 0;
};

// `gain` clamped to [0, 1]; 0 when it is not finite or `muted` is set.
float clamped_input_gain(float gain, bool muted);

// A source over the consumer end of a sample ring whose producer a device callback (or a
// test) owns; samples at another rate than 44,100 Hz are converted on draining.
class RingCaptureSource : public CaptureSource {
public:
  RingCaptureSource(SampleRingConsumer ring, uint32_t sample_rate, std::string device_label,
                    std::string id, float gain, bool muted);
  std::expected<void, std::string> start() override { return {}; }
  uint64_t drain() override;
  BoundedSampleQueue& pending() override { return pending_; }
  float effective_gain() const override { return clamped_input_gain(gain_, muted_); }
  const std::string& id() const override { return id_; }
  const std::string& device_label() const override { return device_label_; }
  void set_level(float gain, bool muted) override {
    gain_ = gain;
    muted_ = muted;
  }

private:
  SampleRingConsumer ring_;
  std::optional<LinearResampler> resampler_;
  std::vector<float> drained_;
  std::vector<float> converted_;
  BoundedSampleQueue pending_{kPendingSampleLimit};
  std::string device_label_;
  std::string id_;
  float gain_ = 1.0f;
  bool muted_ = false;
};

// The listening output of one capture thread.
class MonitorOutput {
public:
  virtual ~MonitorOutput() = default;
  // Switches listening on or off; success or the refusal's text.
  virtual std::expected<void, std::string> handle_monitor_command(bool enabled) = 0;
  // Feeds the sum of the live inputs of one iteration (44,100 Hz mono).
  virtual void push_monitor_samples(std::span<const float> samples) = 0;
};

}  // namespace quorvane::audio::capture
