/*
 * Checks the spectrum analyser from its band edges and bin tables up to whole frames, first
 * against values worked out by hand and then against a numpy script run as a child process. Test
 * frames are synthesised in memory and passed through one helper, which returns bands, detailed
 * bands and flux. The analyser keeps state between calls: after each frame its previous magnitudes
 * are those of the frame just analysed. The tests read single bins from there, and flux depends on
 * the order in which frames are fed. A test that needs a fresh start therefore creates its own
 * analyser.
 */
#include "audio/analysis/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/allocation_count.h"
#include "platform/process.h"

namespace quorvane::audio::analysis {
namespace {

using Frame = std::vector<float>;

// The phase is computed from n in double precision for each sample, not accumulated, so rounding
// does not grow along the frame. Frequencies that are multiples of 44100 / 2048, about 21.53 Hz,
// complete whole cycles in the frame and fall on a bin centre.
Frame sine_frame(double frequency_hz, double amplitude = 1.0) {
  Frame frame(spectrum_frame_length);
  for (std::size_t n = 0; n < frame.size(); ++n) {
    frame[n] = static_cast<float>(
        amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(n) /
                             static_cast<double>(spectrum_sample_rate)));
  }
  return frame;
}

// The fixed-extent span requires a frame of exactly spectrum_frame_length samples; any other size
// is undefined behaviour. The call also changes the analyser, because this frame becomes the one
// that the next flux is measured against.
SpectrumFrame analyze(SpectrumAnalyzer& analyzer, const Frame& frame) {
  return analyze_spectrum_frame(
      analyzer, std::span<const float, spectrum_frame_length>(frame.data(), frame.size()));
}

// Returns the first index when several values tie, and 0 for an empty span.
std::size_t index_of_largest(std::span<const float> values) {
  return static_cast<std::size_t>(std::max_element(values.begin(), values.end()) - values.begin());
}

TEST(SpectrumBands, EdgesFollowTheLogScaleWithExactEnds) {
  // Neighbouring edges have a constant ratio, (22050 / 20)^(1/8), about 2.4005: 20 becomes 48.01,
  // then 115.25, and so on.
  const std::vector<float> edges = log_band_edges(8);
  const std::vector<float> expected = {20,      48.01,   115.25,  276.64, 664.08,
                                       1594.10, 3826.61, 9185.68, 22050};
  ASSERT_EQ(edges.size(), expected.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    EXPECT_NEAR(edges[i], expected[i], 0.005) << "edge " << i;
  }
  // The ends are compared exactly, because a rounded last edge could fall on either side of the
  // topmost bin at 22,050 Hz.
  EXPECT_EQ(edges.front(), 20.0f);
  EXPECT_EQ(edges.back(), 22050.0f);

  const std::vector<float> detailed = log_band_edges(32);
  ASSERT_EQ(detailed.size(), 33u);
  // Edge 4k of 32 and edge k of 8 lie at the same fraction of the scale, so four detailed bands
  // tile one band without a gap.
  for (std::size_t k = 0; k <= 8; ++k) EXPECT_EQ(detailed[4 * k], edges[k]) << "band edge " << k;
  const std::vector<std::pair<std::size_t, double>> samples = {
      {1, 24.89}, {2, 30.99}, {3, 38.57}, {5, 59.76}, {30, 14231.8}, {31, 17714.72}};
  for (const auto& [i, hz] : samples) EXPECT_NEAR(detailed[i], hz, 0.01) << "detailed edge " << i;
}

TEST(SpectrumBands, BinTablesHoldTheFixedCounts) {
  const auto bands = band_table();
  const auto detailed = detailed_band_table();
  // The counts add up to 1024, which is every bin except bin 0. Each group of four detailed counts
  // below adds up to one count here, for example 18 + 22 + 28 + 35 = 103. Detailed bands 1, 2 and
  // 4 are narrower than the bin spacing and fall between bins: band 1 spans 24.89 to 30.99 Hz,
  // while bins 1 and 2 lie at 21.53 and 43.07 Hz.
  EXPECT_EQ(bands.bin_counts, (std::array<std::uint32_t, 8>{2, 3, 7, 18, 44, 103, 249, 598}));
  EXPECT_EQ(detailed.bin_counts,
            (std::array<std::uint32_t, 32>{1,  0,  0,  1,  0,  1,  1,   1,   1,   2,  2,
                                           2,  3,  4,  5,  6,  8,  9,   12,  15,  18, 22,
                                           28, 35, 44, 54, 67, 84, 104, 130, 162, 202}));
  constexpr auto none = BinBandTable<8>::no_band;
  // Bin 0 lies at 0 Hz, below the first edge of 20 Hz, so it belongs to no band.
  EXPECT_EQ(bands.band_of_bin[0], none);
  EXPECT_EQ(detailed.band_of_bin[0], none);
  // Bin 1024 lies at 22,050 Hz, exactly on the last edge. A band otherwise ends just below its
  // upper edge, so this bin has to be put into the last band explicitly.
  EXPECT_EQ(bands.band_of_bin[1024], 7);
  EXPECT_EQ(detailed.band_of_bin[1024], 31);
  // Bin 100 lies at about 2153.3 Hz, between the band edges 1594.10 and 3826.61.
  EXPECT_EQ(bands.band_of_bin[100], 5);
  EXPECT_EQ(detailed.band_of_bin[100], 21);
  // Bins are assigned in ascending band order, so every band is one run of bins.
  for (std::size_t i = 2; i < spectrum_bin_count; ++i) {
    EXPECT_LE(detailed.band_of_bin[i - 1], detailed.band_of_bin[i]) << "bin " << i;
  }
}

TEST(SpectrumFrames, SineOnABinCentreReadsOneThereAndHalfBeside) {
  SpectrumAnalyzer analyzer = create_spectrum_analyzer();
  // This is 100 whole cycles per frame, about 2153.3 Hz, so the sine leaks only into the two
  // neighbouring bins.
  const SpectrumFrame frame = analyze(analyzer, sine_frame(100.0 * 44100.0 / 2048.0));
  const std::vector<float>& magnitudes = analyzer.previous_magnitudes;
  // Hann leakage of a bin-centred sine: exactly 1 and 1/2 up to float rounding.
  EXPECT_NEAR(magnitudes[100], 1.0, 1e-4);
  EXPECT_NEAR(magnitudes[99], 0.5, 1e-4);
  EXPECT_NEAR(magnitudes[101], 0.5, 1e-4);
  EXPECT_NEAR(magnitudes[98], 0.0, 1e-4);
  // A band is the mean of its bins: 1 + 0.5 + 0.5 spread over the 103 bins of band 5, and over the
  // 22 bins of detailed band 21.
  EXPECT_NEAR(frame.bands[5], 2.0 / 103.0, 1e-4);
  EXPECT_NEAR(frame.detailed_bands[21], 2.0 / 22.0, 1e-4);
  EXPECT_EQ(index_of_largest(frame.bands), 5u);

  SpectrumAnalyzer one_khz = create_spectrum_analyzer();
  // 1000 Hz falls between bins 46 and 47, so only the loudest band is checked, not exact
  // magnitudes.
  const SpectrumFrame khz = analyze(one_khz, sine_frame(1000.0));
  EXPECT_EQ(index_of_largest(khz.bands), 4u);
  EXPECT_EQ(index_of_largest(khz.detailed_bands), 17u);
}

TEST(SpectrumFrames, FluxCountsOnlyIncreasesSinceTheFrameBefore) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  Frame loud(spectrum_frame_length);
  for (float& s : loud) s = noise(rng);
  Frame quiet = loud;
  for (float& s : quiet) s *= 0.25f;

  SpectrumAnalyzer analyzer = create_spectrum_analyzer();
  // Taken before the first call, because the analysis swaps the two buffers.
  const float* work_before = analyzer.current_magnitudes.data();
  const SpectrumFrame first = analyze(analyzer, loud);
  // The buffers trade places: the magnitudes just written are now the previous spectrum.
  EXPECT_EQ(analyzer.previous_magnitudes.data(), work_before);
  float sum = 0.0f;
  for (float m : analyzer.previous_magnitudes) sum += m;
  EXPECT_EQ(first.flux, sum);  // the previous spectrum starts at zero; same order of summing
  EXPECT_GT(first.flux, 0.0f);

  // Identical input gives identical magnitudes, so every difference is exactly zero and no
  // tolerance is needed.
  EXPECT_EQ(analyze(analyzer, loud).flux, 0.0f);   // repeated frame
  EXPECT_EQ(analyze(analyzer, quiet).flux, 0.0f);  // quieter everywhere
  // The previous spectrum is now the quiet one, so the same loud frame counts as a rise again.
  const SpectrumFrame back = analyze(analyzer, loud);
  EXPECT_GT(back.flux, 0.0f);
  // Detailed bands 1, 2 and 4 hold no bin and read 0 even for broadband noise.
  for (std::size_t j : {1u, 2u, 4u}) EXPECT_EQ(back.detailed_bands[j], 0.0f) << "band " << j;
  for (std::size_t j : {0u, 3u, 5u}) EXPECT_GT(back.detailed_bands[j], 0.0f) << "band " << j;
}

TEST(SpectrumFrames, AFrameAllocatesNothing) {
  if (!testing::allocation_count_available()) GTEST_SKIP() << "needs the AddressSanitizer build";
  SpectrumAnalyzer analyzer = create_spectrum_analyzer();
  // The analyser and both frames are built before counting starts, so their own allocations are
  // not counted.
  const Frame a = sine_frame(440.0), b = sine_frame(3000.0, 0.5);
  testing::AllocationCount allocations;
  for (int i = 0; i < 50; ++i) analyze(analyzer, i % 2 == 0 ? a : b);
  EXPECT_EQ(allocations.count(), 0u);
}

TEST(SpectrumFrames, SilenceReadsZeroEverywhere) {
  SpectrumAnalyzer analyzer = create_spectrum_analyzer();
  const Frame silence(spectrum_frame_length, 0.0f);
  // The first pass compares with the initial zero spectrum, the second with the spectrum that
  // silence itself left behind.
  for (int i = 0; i < 2; ++i) {
    const SpectrumFrame frame = analyze(analyzer, silence);
    for (float b : frame.bands) EXPECT_EQ(b, 0.0f);
    for (float b : frame.detailed_bands) EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(frame.flux, 0.0f);
  }
}

TEST(SpectrumFrames, DcFeedsTheFluxButNoBand) {
  SpectrumAnalyzer analyzer = create_spectrum_analyzer();
  const SpectrumFrame frame = analyze(analyzer, Frame(spectrum_frame_length, 0.5f));
  // A constant frame: bin 0 holds 2 x 0.5, bin 1 the Hann leakage of 0.5; no other bin.
  EXPECT_NEAR(analyzer.previous_magnitudes[0], 1.0, 1e-5);
  // Flux sums over all bins, including bin 0 that no band holds: 1.0 + 0.5.
  EXPECT_NEAR(frame.flux, 1.5, 1e-4);
  EXPECT_NEAR(frame.detailed_bands[0], 0.5, 1e-5);  // bin 1 is detailed band 0's only bin
  EXPECT_NEAR(frame.bands[0], 0.25, 1e-5);          // shared with bin 2, which reads 0
}

// The formulas of the analyser evaluated independently with numpy (Debian's python3-numpy,
// hence the system interpreter): the window and its sum in
// single precision, a double-precision FFT, the band tables from the edge formula. Reads raw
// float32 frames on stdin, writes per frame 1025 magnitudes, 8 bands, 32 detailed bands and
// the flux as float64.
constexpr const char* numpy_reference = R"(
import sys, numpy as np
N = 2048
frames = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).reshape(-1, N)
n = np.arange(N, dtype=np.float32)
w = np.float32(0.5) * (np.float32(1) - np.cos(n * np.float32(6.2831855) * np.float32(1 / 2048)))
scale = np.float32(2) / np.cumsum(w, dtype=np.float32)[-1]
freq = np.arange(1025, dtype=np.float32) * np.float32(44100) * np.float32(1 / 2048)
def table(count):
    e = np.array([np.float32(20.0 * np.exp(i * 7.005335607321001 / count)) for i in range(count + 1)])
    e[0], e[-1] = 20, 22050
    band = np.full(1025, -1)
    for i in range(1025):
        if e[0] <= freq[i]:
            above = [k for k in range(count) if e[k + 1] > freq[i]]
            band[i] = above[0] if above else count - 1
    return band
def means(mag, band, count):
    return [mag[band == k].mean() if (band == k).any() else 0.0 for k in range(count)]
b8, b32 = table(8), table(32)
prev = np.zeros(1025)
out = []
for f in frames:
    bins = np.fft.fft((f * w).astype(np.float64))[:1025]
    mag = np.hypot(bins.real, bins.imag) * np.float64(scale)
    flux = np.maximum(mag - prev, 0).sum()
    prev = mag
    out.extend(mag); out.extend(means(mag, b8, 8)); out.extend(means(mag, b32, 32)); out.append(flux)
sys.stdout.buffer.write(np.array(out, dtype=np.float64).tobytes())
)";

TEST(SpectrumFrames, MagnitudesBandsAndFluxMatchANumpyReference) {
  std::vector<Frame> frames;
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  Frame chord(spectrum_frame_length), chirp(spectrum_frame_length), noisy(spectrum_frame_length);
  const Frame a = sine_frame(55.0, 0.4), b = sine_frame(440.0, 0.3), c = sine_frame(6000.0, 0.2);
  for (std::size_t n = 0; n < spectrum_frame_length; ++n) {
    chord[n] = a[n] + b[n] + c[n];
    const double t = static_cast<double>(n) / 44100.0;
    // The frequency at time t is the derivative of the phase, 30 + 8e5 t Hz. It reaches 22,050 Hz
    // near sample 1214 and folds back from there; both sides analyse the same samples, so this
    // does not affect the comparison.
    chirp[n] = static_cast<float>(0.8 * std::sin(2.0 * std::numbers::pi * (30.0 + 4.0e5 * t) * t));
    noisy[n] = std::clamp(noise(rng), -1.0f, 1.0f);
  }
  // The repeated noise must give zero flux, and the final chord is measured against noise rather
  // than against the zero start.
  frames = {chord, chirp, noisy, noisy, chord};

  std::string input;
  for (const Frame& f : frames) {
    input.append(reinterpret_cast<const char*>(f.data()), f.size() * sizeof(float));
  }
  auto run = platform::run_process({"/usr/bin/python3", "-c", numpy_reference}, input);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
  // The script writes 1025 + 8 + 32 + 1 = 1066 doubles for each frame, in that order.
  constexpr std::size_t per_frame = spectrum_bin_count + band_count + detailed_band_count + 1;
  // Must come before the memcpy, which copies as many bytes as the script wrote into a buffer of
  // exactly this size.
  ASSERT_EQ(run->stdout_text.size(), frames.size() * per_frame * sizeof(double));
  std::vector<double> reference(frames.size() * per_frame);
  std::memcpy(reference.data(), run->stdout_text.data(), run->stdout_text.size());

  // A single-precision FFT differs from numpy's double one by rounding that scales with the
  // frame's loudest bins, not with each bin, so values far below the loudest bin are held to
  // the tolerance of a value at 1 % of it.
  constexpr double relative = 1e-5;
  // One analyser takes all the frames in order, just as the script carries its previous magnitudes
  // from frame to frame.
  SpectrumAnalyzer analyzer = create_spectrum_analyzer();
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const SpectrumFrame frame = analyze(analyzer, frames[f]);
    const double* ref = reference.data() + f * per_frame;
    const double peak = *std::max_element(ref, ref + spectrum_bin_count);
    // With a peak of 0.4, a bin of 0.4 may differ by 4e-6, and a bin of 0.0001 by 4e-8, the
    // allowance of a value of 0.004.
    const auto tolerance = [&](double value) {
      return relative * std::max(std::abs(value), peak * 1e-2);
    };
    for (std::size_t j = 0; j < spectrum_bin_count; ++j) {
      ASSERT_NEAR(analyzer.previous_magnitudes[j], ref[j], tolerance(ref[j]))
          << "frame " << f << " bin " << j;
    }
    const double* ref_bands = ref + spectrum_bin_count;
    for (std::size_t k = 0; k < band_count; ++k) {
      EXPECT_NEAR(frame.bands[k], ref_bands[k], tolerance(ref_bands[k]))
          << "frame " << f << " band " << k;
    }
    const double* ref_detailed = ref_bands + band_count;
    for (std::size_t k = 0; k < detailed_band_count; ++k) {
      EXPECT_NEAR(frame.detailed_bands[k], ref_detailed[k], tolerance(ref_detailed[k]))
          << "frame " << f << " detailed band " << k;
    }
    // The flux follows the last detailed band, at offset 1025 + 8 + 32 = 1065 of the frame's
    // values.
    const double ref_flux = ref_detailed[detailed_band_count];
    EXPECT_NEAR(frame.flux, ref_flux, tolerance(ref_flux)) << "frame " << f;
  }
}

}  // namespace
}  // namespace quorvane::audio::analysis
