#pragma once
// Waveform peaks of a prepared WAV: the lowest and highest sample of both channels per
// bucket of max(441, ceil(F / 65536)) frames, so a file never has more than 65,536 buckets
// (441 frames, 100 buckets a second, up to 655.36 s).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quorvane::audio::waveform {

struct AudioWaveform {
  std::vector<float> peaks;  // min, max per bucket, full scale +-1
  double durationSecs = 0;
  double rateHz = 0;  // buckets a second
};

struct BucketLayout {
  uint64_t bucket_frames = 0;
  uint64_t bucket_count = 0;
};
BucketLayout waveform_buckets(uint64_t total_frames);

// Open and read errors of the file input come back unchanged.
std::expected<AudioWaveform, std::string> compute_waveform_peaks(const std::string& path);

}  // namespace quorvane::audio::waveform
