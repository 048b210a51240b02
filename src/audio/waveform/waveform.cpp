#include "audio/waveform/waveform.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/file_mix/mix.h"

namespace quorvane::audio::waveform {

namespace fm = file_mix;

namespace {
constexpr uint64_t kMinBucketFrames = 441;
constexpr uint64_t kMaxBuckets = 65536;
constexpr uint64_t kPeakBlockFrames = 8192;

uint64_t ceil_div(uint64_t a, uint64_t b) {
  return a / b + (a % b != 0);
}
}  // namespace

BucketLayout waveform_buckets(uint64_t total_frames) {
  const uint64_t frames = std::max(kMinBucketFrames, ceil_div(total_frames, kMaxBuckets));
  return {frames, ceil_div(total_frames, frames)};
}

std::expected<AudioWaveform, std::string> compute_waveform_peaks(const std::string& path) {
  fm::FileInput input;
  input.path = path;
  input.level.id = "waveform";
  input.level.gain = 1;
  auto reader = fm::open_audio_file_input(std::move(input));
  if (!reader) return std::unexpected(reader.error());

  const uint64_t total = reader->total_frames();
  const BucketLayout layout = waveform_buckets(total);
  AudioWaveform result;
  result.peaks.resize(2 * layout.bucket_count);
  for (size_t b = 0; b < layout.bucket_count; ++b) {
    result.peaks[2 * b] = std::numeric_limits<float>::infinity();
    result.peaks[2 * b + 1] = -std::numeric_limits<float>::infinity();
  }
  std::vector<float> block(2 * kPeakBlockFrames);
  for (uint64_t start = 0; start < total; start += kPeakBlockFrames) {
    const uint64_t n = std::min(kPeakBlockFrames, total - start);
    const std::span<float> values(block.data(), 2 * n);
    std::fill(values.begin(), values.end(), 0.0f);
    const double t0 = static_cast<double>(start) / fm::kFrameRate;
    if (auto r = fm::mix_input_block(*reader, values, t0); !r) return std::unexpected(r.error());
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t b = (start + i) / layout.bucket_frames;
      float& lo = result.peaks[2 * b];
      float& hi = result.peaks[2 * b + 1];
      for (const float v : {values[2 * i], values[2 * i + 1]}) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  result.durationSecs = static_cast<double>(total) / fm::kFrameRate;
  result.rateHz = static_cast<double>(fm::kFrameRate) / static_cast<double>(layout.bucket_frames);
  return result;
}

}  // namespace quorvane::audio::waveform
