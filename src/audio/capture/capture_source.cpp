/*
 * Moves samples from a device ring into the bounded queue the mixer reads, converting the rate
 * only when the device does not already run at 44,100 Hz.
 */
#include "audio/capture/capture_source.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvane::audio::capture {

float clamped_input_gain(float gain, bool muted) {
  // The finite test comes first because `std::clamp` would pass NaN through.
  if (muted || !std::isfinite(gain)) return 0.0f;
  return std::clamp(gain, 0.0f, 1.0f);
}

RingCaptureSource::RingCaptureSource(SampleRingConsumer ring, uint32_t sample_rate,
                                     std::string device_label, std::string id, float gain,
                                     bool muted)
    : ring_(std::move(ring)),
      device_label_(std::move(device_label)),
      id_(std::move(id)),
      gain_(gain),
      muted_(muted) {
  if (sample_rate != kCaptureSampleRate) {
    resampler_ = make_linear_resampler(sample_rate, kCaptureSampleRate);
  }
}

uint64_t RingCaptureSource::drain() {
  // Both scratch vectors are members, so their capacity is reused from one drain to the next.
  drained_.clear();
  const size_t taken = ring_.pop_all(drained_);
  if (taken == 0) return 0;
  if (resampler_) {
    converted_.clear();
    resample_linear(*resampler_, drained_, converted_);
    push_bounded(pending_, converted_);
  } else {
    push_bounded(pending_, drained_);
  }
  return taken;
}

}  // namespace quorvane::audio::capture
