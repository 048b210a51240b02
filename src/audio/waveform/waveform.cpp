#include "audio/waveform/waveform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/file_mix/file_input.h"

namespace quorvane::audio::waveform {

namespace fm = file_mix;

namespace {
constexpr uint64_t kMinBucketFrames = 441;
constexpr uint64_t kMaxBuckets = 65536;
constexpr uint64_t kPeakBlockFrames = 8192;
constexpr float kSampleScale = 1.0f / 32768;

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
  // The file input has unit gain and no envelope, so the block mix of a frame is exactly
  // sample / 32768 on both channels: the extremes are found among the 16-bit samples and
  // scaled once per bucket, which is the same result and lets the compiler vectorise.
  std::vector<int16_t> pcm(2 * kPeakBlockFrames);
  for (uint64_t start = 0; start < total; start += kPeakBlockFrames) {
    const uint64_t n = std::min(kPeakBlockFrames, total - start);
    const double t0 = static_cast<double>(start) / fm::kFrameRate;
    const auto span = fm::read_input_span(*reader, n, t0);
    if (!span) return std::unexpected(span.error());
    // Frames the input does not supply mix to silence.
    if (span->first != 0 || span->count != n) std::fill_n(pcm.begin(), 2 * n, int16_t{0});
    std::memcpy(pcm.data() + 2 * span->first, reader->samples().data(), 4 * span->count);
    for (uint64_t i = start; i < start + n;) {
      const uint64_t b = i / layout.bucket_frames;
      const uint64_t stop = std::min((b + 1) * layout.bucket_frames, start + n);
      int16_t lo = std::numeric_limits<int16_t>::max();
      int16_t hi = std::numeric_limits<int16_t>::min();
      for (uint64_t k = 2 * (i - start); k < 2 * (stop - start); ++k) {
        lo = std::min(lo, pcm[k]);
        hi = std::max(hi, pcm[k]);
      }
      result.peaks[2 * b] = std::min(result.peaks[2 * b], static_cast<float>(lo) * kSampleScale);
      result.peaks[2 * b + 1] =
          std::max(result.peaks[2 * b + 1], static_cast<float>(hi) * kSampleScale);
      i = stop;
    }
  }
  result.durationSecs = static_cast<double>(total) / fm::kFrameRate;
  result.rateHz = static_cast<double>(fm::kFrameRate) / static_cast<double>(layout.bucket_frames);
  return result;
}

}  // namespace quorvane::audio::waveform
