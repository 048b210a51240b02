#include "audio/beat_spectrogram/beat_spectrogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/allocation_count.h"
#include "platform/process.h"

namespace quorvane::audio::beat_spectrogram {
namespace {

using Signal = std::vector<float>;

// Two tones, a decaying click every 0.25 s and a little noise: every band carries something.
Signal test_signal(std::uint32_t rate, std::size_t count, unsigned seed = 7) {
  Signal s(count);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (std::size_t n = 0; n < count; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double since_click = std::fmod(t, 0.25);
    s[n] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                              0.2 * std::sin(2 * std::numbers::pi * 3100.0 * t) +
                              0.4 * std::exp(-since_click * 200.0) *
                                  std::sin(2 * std::numbers::pi * 1500.0 * since_click)) +
           noise(rng);
  }
  return s;
}

Signal sine(std::uint32_t rate, std::size_t count, double hz, double amplitude) {
  Signal s(count);
  for (std::size_t n = 0; n < count; ++n) {
    s[n] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * n / rate));
  }
  return s;
}

BeatSpectrogramOutput spectrogram_of(std::uint32_t rate, const Signal& signal) {
  BeatSpectrogram analyser(rate);
  analyser.push(signal);
  return std::move(analyser).finish();
}

// Pushes `signal` in blocks of the given sizes, cycling through them.
BeatSpectrogramOutput spectrogram_in_blocks(std::uint32_t rate, const Signal& signal,
                                            const std::vector<std::size_t>& sizes) {
  BeatSpectrogram analyser(rate);
  const std::uint64_t half = analyser.fft_len() / 2;
  std::size_t at = 0;
  for (std::size_t i = 0; at < signal.size(); ++i) {
    const std::size_t size = std::min(sizes[i % sizes.size()], signal.size() - at);
    analyser.push(std::span<const float>(signal).subspan(at, size));
    at += size;
    // A frame is computed as soon as its last sample is in, and only then.
    const std::uint64_t complete = at > half ? (at - half - 1) / analyser.hop() + 1 : 0;
    EXPECT_EQ(analyser.frames_done(), complete) << "after " << at << " samples";
    EXPECT_LE(analyser.samples_held(), analyser.fft_len() + std::min(size, largest_piece));
  }
  return std::move(analyser).finish();
}

std::size_t frame_count(const BeatSpectrogramOutput& out) {
  return out.values.size() / mel_band_count;
}

TEST(BeatSpectrogram, RatesSetTheTransformHopAndNormaliser) {
  const BeatSpectrogram offline(22050), live(44100);
  EXPECT_EQ(offline.fft_len(), 1024u);
  EXPECT_EQ(offline.hop(), 441u);
  EXPECT_EQ(offline.normaliser(), 32.0f);
  EXPECT_EQ(live.fft_len(), 2048u);
  EXPECT_EQ(live.hop(), 882u);
  EXPECT_EQ(live.normaliser(), 64.0f);

  // The bins are 21.5 Hz apart at both rates, so the triangles are the same taps; each
  // rises to at most 1, covers the bins between its outer points in bin order, and all of
  // them lie between 30 Hz and 11,000 Hz.
  for (std::size_t b = 0; b < mel_band_count; ++b) {
    const auto taps = offline.mel_filter(b);
    const auto live_taps = live.mel_filter(b);
    ASSERT_FALSE(taps.empty()) << "band " << b;
    ASSERT_EQ(taps.size(), live_taps.size()) << "band " << b;
    for (std::size_t t = 0; t < taps.size(); ++t) {
      EXPECT_EQ(taps[t].bin, live_taps[t].bin);
      EXPECT_EQ(taps[t].weight, live_taps[t].weight);
      EXPECT_GT(taps[t].weight, 0.0f);
      EXPECT_LE(taps[t].weight, 1.0f);
      if (t > 0) {
        EXPECT_EQ(taps[t].bin, taps[t - 1].bin + 1) << "band " << b;
      }
    }
  }
  EXPECT_GT(offline.mel_filter(0).front().bin * 22050.0 / 1024, 30.0);
  EXPECT_LT(offline.mel_filter(mel_band_count - 1).back().bin * 22050.0 / 1024, 11000.0);
}

TEST(BeatSpectrogram, GivesOneFrameAHopPlusOne) {
  struct Case {
    std::uint32_t rate;
    std::size_t samples;
    std::size_t frames;
  };
  const Case cases[] = {
      {44100, 132300, 151}, {44100, 529200, 601}, {22050, 22050, 51}, {22050, 0, 0},
      {22050, 1, 0},        {44100, 1, 0},        {22050, 2, 1},      {44100, 2, 1},
      {22050, 440, 1},      {22050, 441, 2},      {22050, 513, 2},    {44100, 1764, 3},
  };
  for (const Case& c : cases) {
    const BeatSpectrogramOutput out = spectrogram_of(c.rate, test_signal(c.rate, c.samples));
    EXPECT_EQ(out.values.size() % mel_band_count, 0u);
    EXPECT_EQ(frame_count(out), c.frames) << c.samples << " samples at " << c.rate << " Hz";
    EXPECT_DOUBLE_EQ(out.duration_secs, static_cast<double>(c.samples) / c.rate);
    for (const float v : out.values) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(BeatSpectrogram, SilenceGivesZeroInEveryBand) {
  for (const std::uint32_t rate : {22050u, 44100u}) {
    const BeatSpectrogramOutput out = spectrogram_of(rate, Signal(rate * 2, 0.0f));
    ASSERT_EQ(frame_count(out), 101u);
    for (const float v : out.values) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(out.peak, 0.0f);
  }
  BeatSpectrogram empty(22050);
  empty.push({});
  const BeatSpectrogramOutput out = std::move(empty).finish();
  EXPECT_TRUE(out.values.empty());
  EXPECT_EQ(out.peak, 0.0f);
  EXPECT_EQ(out.duration_secs, 0.0);
}

TEST(BeatSpectrogram, BlockSizesDoNotChangeTheValues) {
  for (const std::uint32_t rate : {22050u, 44100u}) {
    // Long enough that pieces of 16,384 and the drop of consumed samples come into play.
    const Signal signal = test_signal(rate, rate * 3 + 123);
    const BeatSpectrogramOutput whole = spectrogram_of(rate, signal);
    const std::vector<std::vector<std::size_t>> splits = {
        {1}, {7, 441, 1, 2048, 30000}, {16384}, {16385, 3}, {100000}};
    for (const auto& sizes : splits) {
      const BeatSpectrogramOutput split = spectrogram_in_blocks(rate, signal, sizes);
      ASSERT_EQ(split.values.size(), whole.values.size());
      EXPECT_EQ(std::memcmp(split.values.data(), whole.values.data(),
                            whole.values.size() * sizeof(float)),
                0)
          << rate << " Hz, first block " << sizes.front();
      EXPECT_EQ(split.peak, whole.peak);
    }
  }
}

TEST(BeatSpectrogram, PushesAllocateOnlyTheGrowingOutput) {
  if (!testing::allocation_count_available()) GTEST_SKIP() << "needs the AddressSanitizer build";
  const Signal signal = test_signal(44100, 529200);
  BeatSpectrogram analyser(44100);
  std::size_t allocations = 0;
  {
    testing::AllocationCount count;
    for (std::size_t at = 0; at < signal.size(); at += 512) {
      analyser.push(std::span<const float>(signal).subspan(
          at, std::min<std::size_t>(512, signal.size() - at)));
    }
    allocations = count.count();
  }
  // 599 frames of 128 values (the last two wait for the end): the output doubles about 17
  // times; one allocation a frame or a block would be hundreds.
  EXPECT_EQ(analyser.frames_done(), 599u);
  EXPECT_LE(allocations, 24u);
}

TEST(BeatSpectrogram, TheSameToneGivesNearlyTheSameValuesAtBothRates) {
  // Frames 2 to 48 of one second lie inside the signal. The mirrored edges differ between the
  // rates by more than the tone: the kink of the reflection reaches above 11,025 Hz and folds
  // back into the bands only at 22,050 Hz.
  constexpr std::size_t first_inner = 2, last_inner = 48;
  for (const double hz : {110.0, 1000.0, 5000.0}) {
    const BeatSpectrogramOutput low = spectrogram_of(22050, sine(22050, 22050, hz, 0.5));
    const BeatSpectrogramOutput high = spectrogram_of(44100, sine(44100, 44100, hz, 0.5));
    ASSERT_EQ(frame_count(low), frame_count(high));
    const float loudest = *std::max_element(low.values.begin(), low.values.end());
    ASSERT_GT(loudest, 5.0f) << hz << " Hz";
    std::size_t carrying = 0;
    for (std::size_t i = first_inner * mel_band_count; i <= last_inner * mel_band_count; ++i) {
      if (low.values[i] < 0.5f * loudest) continue;  // the bands that carry the tone
      ++carrying;
      EXPECT_NEAR(high.values[i], low.values[i], 0.02 * low.values[i])
          << hz << " Hz, frame " << i / mel_band_count << " band " << i % mel_band_count;
    }
    EXPECT_GE(carrying, last_inner - first_inner + 1) << hz << " Hz";
  }
}

TEST(BeatSpectrogram, ANanSampleSpoilsOnlyTheFramesThatCoverIt) {
  Signal signal = test_signal(22050, 22050);
  const float peak = spectrogram_of(22050, signal).peak;
  signal[5000] = std::numeric_limits<float>::quiet_NaN();
  const BeatSpectrogramOutput out = spectrogram_of(22050, signal);
  EXPECT_EQ(out.peak, peak);
  // Frame k covers samples 441 k - 512 to 441 k + 511: frames 11 and 12 cover sample 5000.
  for (std::size_t f = 0; f < frame_count(out); ++f) {
    const bool covers = f == 11 || f == 12;
    for (std::size_t b = 0; b < mel_band_count; ++b) {
      ASSERT_EQ(std::isnan(out.values[f * mel_band_count + b]), covers)
          << "frame " << f << " band " << b;
    }
  }
}

TEST(BeatSpectrogram, ARateBelow22050GivesNoFrames) {
  BeatSpectrogram analyser(16000);
  analyser.push(test_signal(16000, 16000));
  const BeatSpectrogramOutput out = std::move(analyser).finish();
  EXPECT_TRUE(out.values.empty());
  EXPECT_DOUBLE_EQ(out.duration_secs, 1.0);
  EXPECT_GT(out.peak, 0.0f);
}

// The spectrogram evaluated independently with numpy (Debian's python3-numpy, hence the
// system interpreter), in double precision: the mel scale and its 130 points from 30 Hz to
// 11,000 Hz, the triangles, reflect padding by N/2 on both sides, the periodic Hann window and
// the magnitudes of the real FFT. Reads the rate and float32 samples on stdin, writes the
// values as float64.
constexpr const char* numpy_reference = R"(
import sys, numpy as np
data = sys.stdin.buffer.read()
rate = int(np.frombuffer(data[:4], dtype=np.uint32)[0])
x = np.frombuffer(data[4:], dtype=np.float32).astype(np.float64)
scale = rate // 22050
n, hop = 1024 * scale, 441 * scale
def mel(f):
    return f / (200 / 3) if f < 1000 else 15 + np.log(f / 1000) / (np.log(6.4) / 27)
m = np.linspace(mel(30.0), mel(11000.0), 130)
p = np.where(m < 15, m * (200 / 3), 1000 * np.exp((m - 15) * (np.log(6.4) / 27)))
f = np.arange(n // 2 + 1) * rate / n
rising = (f[None, :] - p[:-2, None]) / (p[1:-1] - p[:-2])[:, None]
falling = (p[2:, None] - f[None, :]) / (p[2:] - p[1:-1])[:, None]
fb = np.maximum(0, np.minimum(rising, falling))
w = 0.5 * (1 - np.cos(2 * np.pi * np.arange(n) / n))
padded = np.pad(x, n // 2, mode='reflect')
frames = np.stack([padded[k * hop:k * hop + n] * w for k in range(1 + len(x) // hop)])
mag = np.abs(np.fft.rfft(frames, axis=1))
out = np.log1p(1000 * (mag @ fb.T) / (32 * scale))
sys.stdout.buffer.write(out.astype(np.float64).tobytes())
)";

TEST(BeatSpectrogram, ValuesMatchANumpyReference) {
  struct Case {
    std::uint32_t rate;
    std::size_t samples;
  };
  // Whole seconds and odd lengths, a signal shorter than half a window (reflected back and
  // forth) and two samples (mirrored on both sides).
  const Case cases[] = {{22050, 22050 + 123}, {44100, 44100 + 881}, {22050, 300},
                        {44100, 700},         {22050, 2},           {44100, 2}};
  for (const Case& c : cases) {
    const Signal signal = test_signal(c.rate, c.samples, c.samples);
    std::string input(reinterpret_cast<const char*>(&c.rate), sizeof(c.rate));
    input.append(reinterpret_cast<const char*>(signal.data()), signal.size() * sizeof(float));
    auto run = platform::run_process({"/usr/bin/python3", "-c", numpy_reference}, input);
    ASSERT_TRUE(run.has_value()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->stderr_text;

    const BeatSpectrogramOutput out = spectrogram_of(c.rate, signal);
    ASSERT_EQ(run->stdout_text.size(), out.values.size() * sizeof(double));
    std::vector<double> reference(out.values.size());
    std::memcpy(reference.data(), run->stdout_text.data(), run->stdout_text.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      worst = std::max(worst, std::abs(out.values[i] - reference[i]));
      ASSERT_NEAR(out.values[i], reference[i], 1e-4)
          << c.samples << " samples at " << c.rate << " Hz, frame " << i / mel_band_count
          << " band " << i % mel_band_count;
    }
    RecordProperty("worst_" + std::to_string(c.rate) + "_" + std::to_string(c.samples),
                   std::to_string(worst));
  }
}

}  // namespace
}  // namespace quorvane::audio::beat_spectrogram
