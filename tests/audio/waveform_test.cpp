/*
 * Checks the reduction of a prepared WAV to a list of peaks, from the choice of bucket length to
 * the errors for bad files. write_wav builds the input byte by byte behind a 44-byte header, so a
 * test knows where each frame lies and can cut a file inside its samples. A bucket spans 441
 * frames, 100 buckets a second, until a long file would need more than 65,536 of them. The peaks
 * form one flat list with the lowest and then the highest value of each bucket, so bucket b is at
 * 2b and 2b + 1, scaled by 1/32768.
 */
#include "audio/waveform/waveform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace wf = quorvane::audio::waveform;

// A prepared WAV (PCM, stereo, 44,100 Hz, 16-bit) with the given interleaved samples.
std::string write_wav(const std::filesystem::path& path, const std::vector<int16_t>& samples) {
  // Appends the low byte first, as WAV requires: 44100 is 0xAC44 and becomes 44 AC 00 00.
  auto le = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  const uint32_t d = static_cast<uint32_t>(samples.size() * 2);
  std::string s = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: the header has 44, so 36 plus the samples
  // remain.
  le(s, 36 + d, 4);
  s += "WAVEfmt ";
  le(s, 16, 4);
  le(s, 1, 2);
  le(s, 2, 2);
  le(s, 44100, 4);
  // Bytes a second: 44,100 frames of 4 bytes, two channels of two bytes each.
  le(s, 176400, 4);
  le(s, 4, 2);
  le(s, 16, 2);
  s += "data";
  le(s, d, 4);
  for (const int16_t v : samples) le(s, static_cast<uint16_t>(v), 2);
  std::ofstream(path, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
  return path.string();
}

TEST(Waveform, BucketLengthKeepsAtMost65536Buckets) {
  struct Case {
    uint64_t frames, bucket_frames, buckets;
  };
  // The length is frames / 65536 rounded up, at least 441, and the count is frames / length
  // rounded up. 28,901,376 is exactly 441 * 65536; one frame more needs 442, and 28,901,377 / 442
  // = 65,387.7 gives 65,388.
  for (const auto c : std::initializer_list<Case>{{0, 441, 0},
                                                  {1, 441, 1},
                                                  {44100, 441, 100},
                                                  {441000, 441, 1000},
                                                  {28901376, 441, 65536},
                                                  {28901377, 442, 65388},
                                                  {158760000, 2423, 65523},
                                                  {635040000, 9690, 65536}}) {
    const auto layout = wf::waveform_buckets(c.frames);
    EXPECT_EQ(layout.bucket_frames, c.bucket_frames) << c.frames;
    EXPECT_EQ(layout.bucket_count, c.buckets) << c.frames;
    EXPECT_LE(layout.bucket_count, 65536u);
  }
  EXPECT_EQ(44100.0 / 442, 99.77375565610859);
}

TEST(Waveform, PeaksAreTheExtremesOfBothChannelsPerBucket) {
  quorvane::testing::TempDir dir;
  // 10 s: silence, with a few marked frames in chosen buckets.
  std::vector<int16_t> samples(2 * 441000, 0);
  // Samples are interleaved: frame f has its left value at 2f and its right one at 2f + 1.
  samples[2 * 0] = -32768;       // bucket 0, left
  samples[2 * 440 + 1] = 32767;  // bucket 0, right, its last frame
  samples[2 * 441] = 100;        // bucket 1, first frame
  samples[2 * 8192 + 1] = -5;    // frame 8192, the second read block (bucket 18)
  samples[2 * 440999] = 16384;   // the last frame
  const auto path = write_wav(dir / "ten.wav", samples);
  const auto w = wf::compute_waveform_peaks(path);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->rateHz, 100);
  EXPECT_EQ(w->durationSecs, 10);
  ASSERT_EQ(w->peaks.size(), 2000u);
  EXPECT_EQ(w->peaks[0], -1.0f);
  EXPECT_EQ(w->peaks[1], 0.999969482421875f);
  // The lowest value is 0, not 100, because the rest of the bucket is silent.
  EXPECT_EQ(w->peaks[2], 0.0f);
  EXPECT_EQ(w->peaks[3], 100.0f / 32768);
  EXPECT_EQ(w->peaks[2 * 18], -5.0f / 32768);
  EXPECT_EQ(w->peaks[2 * 18 + 1], 0.0f);
  EXPECT_EQ(w->peaks[1999], 0.5f);
  size_t silent = 0;
  // Buckets 0, 1, 18 and 999 hold the marked frames; the other 996 must be zero in both values.
  for (size_t b = 0; b < 1000; ++b) silent += w->peaks[2 * b] == 0 && w->peaks[2 * b + 1] == 0;
  EXPECT_EQ(silent, 1000u - 4);  // never the starting infinities

  // A short last bucket: 442 frames make two buckets, the second of one frame.
  std::vector<int16_t> short_tail(2 * 442, 0);
  short_tail[2 * 441] = -16384;
  const auto tail = wf::compute_waveform_peaks(write_wav(dir / "tail.wav", short_tail));
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->peaks, (std::vector<float>{0, 0, -0.5f, 0}));
}

TEST(Waveform, EmptyAndUnreadableFiles) {
  quorvane::testing::TempDir dir;
  const auto empty = wf::compute_waveform_peaks(write_wav(dir / "empty.wav", {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->peaks.empty());
  EXPECT_EQ(empty->durationSecs, 0);
  EXPECT_EQ(empty->rateHz, 100);

  EXPECT_EQ(wf::compute_waveform_peaks((dir / "gone.wav").string()).error(),
            "No such file or directory (os error 2)");
  std::ofstream(dir / "text.wav") << "not a wave file";
  EXPECT_EQ(wf::compute_waveform_peaks((dir / "text.wav").string()).error(),
            "Invalid prepared audio file");
  // A data chunk longer than the file: the read error comes back.
  std::vector<int16_t> samples(2 * 9000, 1);
  const auto path = write_wav(dir / "cut.wav", samples);
  // Keeps 8,500 of 9,000 frames while the header still announces 36,000 bytes. The cut lies beyond
  // frame 8192, so the first block reads well and the second one fails.
  std::filesystem::resize_file(path, 44 + 4 * 8500);
  EXPECT_EQ(wf::compute_waveform_peaks(path).error(), "failed to fill whole buffer");
}

}  // namespace
