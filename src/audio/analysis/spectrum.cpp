/*
 * Converts one window of samples into mean magnitudes per logarithmic band and a flux value.
 * Creation prepares the FFT plan, the window, the scale and two tables that map each FFT bin to a
 * band, so a frame only transforms, looks up and sums. The analyzer also keeps the magnitudes of
 * the last frame for the flux, so one analyzer serves one stream, with its frames passed in order.
 */
#include "audio/analysis/spectrum.h"

#include <kissfft/kiss_fft.h>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace quorvane::audio::analysis {

namespace {

// ln(22050 / 20), the span of the band edges on a natural-log scale.
constexpr double log_edge_span = 7.005335607321001;

// Gives each bin to the single band holding its centre frequency, without splitting bins at the
// edges, and counts the bins per band for the later mean.
template <std::size_t Bands>
BinBandTable<Bands> make_bin_band_table() {
  const std::vector<float> edges = log_band_edges(Bands);
  BinBandTable<Bands> table;
  for (std::size_t i = 0; i < spectrum_bin_count; ++i) {
    const float frequency = static_cast<float>(i) * spectrum_sample_rate * (1.0f / 2048.0f);
    // Bin 0 lies at 0 Hz, under the lowest edge, and so belongs to no band.
    if (edges.front() > frequency) {
      table.band_of_bin[i] = BinBandTable<Bands>::no_band;
      continue;
    }
    // The last band is the default because a bin exactly on the top edge is below no edge and
    // would otherwise find no band.
    std::size_t band = Bands - 1;
    for (std::size_t k = 0; k < Bands; ++k) {
      if (edges[k + 1] > frequency) {
        band = k;
        break;
      }
    }
    table.band_of_bin[i] = static_cast<std::uint8_t>(band);
    ++table.bin_counts[band];
  }
  return table;
}

template <std::size_t Bands>
std::array<float, Bands> band_means(const std::array<float, Bands>& sums,
                                    const std::array<std::uint32_t, Bands>& counts) {
  std::array<float, Bands> means{};
  for (std::size_t k = 0; k < Bands; ++k) {
    // Narrow low bands can hold no bin at all: with 32 bands the second spans about 24.9 to 31.0
    // Hz, between the bins at 21.5 and 43.1 Hz, and reads 0.
    means[k] = counts[k] == 0 ? 0.0f : sums[k] / static_cast<float>(counts[k]);
  }
  return means;
}

}  // namespace

std::vector<float> log_band_edges(std::size_t count) {
  std::vector<float> edges(count + 1);
  const double base = static_cast<double>(lowest_band_edge_hz);
  for (std::size_t i = 0; i <= count; ++i) {
    // Equal steps in the exponent give a constant ratio between edges: with 8 bands about 2.4, so
    // 20, 48 and 115 Hz come first.
    const double exponent = static_cast<double>(i) * log_edge_span / static_cast<double>(count);
    edges[i] = static_cast<float>(base * std::exp(exponent));
  }
  // Both ends are set exactly, as the exponential may miss them by a rounding error and move a bin
  // that lies on an edge.
  edges.front() = lowest_band_edge_hz;
  edges.back() = highest_band_edge_hz;
  return edges;
}

BinBandTable<band_count> band_table() {
  return make_bin_band_table<band_count>();
}

BinBandTable<detailed_band_count> detailed_band_table() {
  return make_bin_band_table<detailed_band_count>();
}

SpectrumAnalyzer create_spectrum_analyzer() {
  SpectrumAnalyzer analyzer;
  kiss_fft_cfg plan = kiss_fft_alloc(static_cast<int>(spectrum_frame_length), 0, nullptr, nullptr);
  if (plan == nullptr) std::abort();  // kissfft fails only when memory runs out
  // The deleter returns the plan to kissfft; copies of the analyzer share one plan.
  analyzer.fft = std::shared_ptr<kiss_fft_state>(plan, [](kiss_fft_state* p) { kiss_fft_free(p); });

  analyzer.window.resize(spectrum_frame_length);
  float window_sum = 0.0f;
  for (std::size_t n = 0; n < spectrum_frame_length; ++n) {
    // A Hann window, 0 at sample 0 and 1 at sample 1024.
    const float w = 0.5f * (1.0f - std::cos(static_cast<float>(n) * 6.2831855f * (1.0f / 2048.0f)));
    analyzer.window[n] = w;
    window_sum += w;
  }
  // Undoes the window's attenuation and the split between positive and negative frequencies, so a
  // full-scale sine centred on a bin reads about 1. The window sums to about 1024, making the
  // scale about 1/512.
  analyzer.magnitude_scale = 2.0f / window_sum;

  analyzer.bands = band_table();
  analyzer.detailed_bands = detailed_band_table();
  // Starting from zeros makes the first frame's flux the sum of all its magnitudes.
  analyzer.previous_magnitudes.assign(spectrum_bin_count, 0.0f);
  analyzer.current_magnitudes.assign(spectrum_bin_count, 0.0f);
  analyzer.buffer.assign(spectrum_frame_length, {});
  analyzer.scratch.assign(spectrum_frame_length, {});
  return analyzer;
}

SpectrumFrame analyze_spectrum_frame(SpectrumAnalyzer& analyzer,
                                     std::span<const float, spectrum_frame_length> samples) {
  for (std::size_t n = 0; n < spectrum_frame_length; ++n) {
    analyzer.buffer[n] = {samples[n] * analyzer.window[n], 0.0f};
  }
  // Out of place: kissfft's in-place call allocates a temporary buffer on every call.
  static_assert(sizeof(std::complex<float>) == sizeof(kiss_fft_cpx));
  kiss_fft(analyzer.fft.get(), reinterpret_cast<const kiss_fft_cpx*>(analyzer.buffer.data()),
           reinterpret_cast<kiss_fft_cpx*>(analyzer.scratch.data()));

  std::array<float, band_count> band_sums{};
  std::array<float, detailed_band_count> detailed_sums{};
  float flux = 0.0f;
  // The detailed table is tested against this marker too, so both tables must use the same value.
  constexpr std::uint8_t no_band = BinBandTable<band_count>::no_band;
  for (std::size_t j = 0; j < spectrum_bin_count; ++j) {
    const std::complex<float> value = analyzer.scratch[j];
    const float magnitude = std::hypot(value.real(), value.imag()) * analyzer.magnitude_scale;
    analyzer.current_magnitudes[j] = magnitude;
    if (const std::uint8_t band = analyzer.bands.band_of_bin[j]; band != no_band) {
      band_sums[band] += magnitude;
    }
    if (const std::uint8_t band = analyzer.detailed_bands.band_of_bin[j]; band != no_band) {
      detailed_sums[band] += magnitude;
    }
    const float increase = magnitude - analyzer.previous_magnitudes[j];
    // Falling bins are ignored, so a decaying sound does not cancel a new attack. Bins outside the
    // bands count as well.
    if (increase > 0.0f) flux += increase;
  }
  // Keeps this frame's magnitudes for the next call without copying; the old ones are overwritten
  // then.
  std::swap(analyzer.current_magnitudes, analyzer.previous_magnitudes);

  SpectrumFrame frame;
  frame.bands = band_means(band_sums, analyzer.bands.bin_counts);
  frame.detailed_bands = band_means(detailed_sums, analyzer.detailed_bands.bin_counts);
  frame.flux = flux;
  return frame;
}

}  // namespace quorvane::audio::analysis
