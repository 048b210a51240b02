#pragma once
// The spectral front end of live and offline audio analysis: one frame of 2048 mono samples
// at 44,100 Hz becomes the mean magnitudes of 8 logarithmic bands, of 32 finer (detailed)
// logarithmic bands, and the spectral flux against the frame before. The sample rate is
// fixed; callers resample before they cut frames.
//
// An analyser belongs to one stream and one thread at a time. Everything it needs is made at
// creation (the FFT plan, the window, the bin-to-band tables, the work buffers); a frame
// allocates nothing and the magnitude history is swapped, never copied.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct kiss_fft_state;

namespace quorvane::audio::analysis {

inline constexpr std::size_t spectrum_frame_length = 2048;
inline constexpr std::size_t spectrum_bin_count = spectrum_frame_length / 2 + 1;  // 0 to 22,050 Hz
inline constexpr std::size_t band_count = 8;
inline constexpr std::size_t detailed_band_count = 32;
inline constexpr float spectrum_sample_rate = 44100.0f;
inline constexpr float lowest_band_edge_hz = 20.0f;
inline constexpr float highest_band_edge_hz = 22050.0f;

// `count` + 1 edges in Hz of `count` logarithmic bands from 20 Hz to 22,050 Hz (both ends
// exact). Band k covers [edge k, edge k+1).
std::vector<float> log_band_edges(std::size_t count);

// Which band each of the 1025 bins belongs to, and how many bins each band holds. Bin 0
// (below 20 Hz) belongs to no band; the bin at 22,050 Hz belongs to the last band.
template <std::size_t Bands>
struct BinBandTable {
  static constexpr std::uint8_t no_band = 0xFF;
  std::array<std::uint8_t, spectrum_bin_count> band_of_bin{};
  std::array<std::uint32_t, Bands> bin_counts{};
};

BinBandTable<band_count> band_table();
BinBandTable<detailed_band_count> detailed_band_table();

struct SpectrumFrame {
  std::array<float, band_count> bands{};                    // mean scaled magnitude per band
  std::array<float, detailed_band_count> detailed_bands{};  // the same for the detailed bands
  float flux = 0.0f;  // sum of the magnitude increases since the previous frame
};

struct SpectrumAnalyzer {
  std::shared_ptr<kiss_fft_state> fft;  // forward complex transform of 2048 points
  std::vector<float> window;            // periodic Hann, denominator 2048
  float magnitude_scale = 0.0f;         // 2 / sum of the window
  BinBandTable<band_count> bands;
  BinBandTable<detailed_band_count> detailed_bands;
  std::vector<float> previous_magnitudes;    // the spectrum of the frame analysed last
  std::vector<float> current_magnitudes;     // work buffer; trades places with the previous one
  std::vector<std::complex<float>> buffer;   // the windowed frame, the transform's input
  std::vector<std::complex<float>> scratch;  // the transform's output (out of place)
};

SpectrumAnalyzer create_spectrum_analyzer();

// Analyses one frame; frames of one stream must come in time order.
SpectrumFrame analyze_spectrum_frame(SpectrumAnalyzer& analyzer,
                                     std::span<const float, spectrum_frame_length> samples);

}  // namespace quorvane::audio::analysis
