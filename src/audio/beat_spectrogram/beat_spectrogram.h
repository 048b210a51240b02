#pragma once
// The log-magnitude mel spectrogram that the beat models read: 128 bands at 50 frames a
// second from a centred short-time Fourier transform with reflected edges, a periodic Hann
// window, magnitudes (not power), triangular filters on the Slaney mel scale from 30 Hz to
// 11,000 Hz (peak 1, no area normalisation) and the compression ln(1 + 1000 x).
//
// Two rates are used: 22,050 Hz (FFT of 1024 points, hop 441) offline and 44,100 Hz (FFT of
// 2048 points, hop 882) live. The magnitudes are divided by 32 x scale (scale = rate / 22,050,
// rounded down), so both rates give nearly the same values for the same sound.
//
// Samples arrive in blocks. A frame is computed as soon as all of its samples are in (the
// start of the signal is mirrored), and samples no later frame needs are dropped, so memory
// holds about one FFT length of samples plus the frames. `finish` mirrors the end: a signal
// of T >= 2 samples gives 1 + floor(T / hop) frames, frame k centred on sample k x hop; 0 or 1
// samples give none. A rate below 22,050 Hz has a scale of 0 and gives no frames.
//
// An analyser belongs to one stream and one thread. The window, the filters, the FFT plan and
// its buffers are made at creation; a frame allocates nothing but the growth of the output.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct kiss_fftr_state;

namespace quorvane::audio::beat_spectrogram {

inline constexpr std::size_t mel_band_count = 128;
// Blocks are taken in pieces of at most this many samples; frames and the drop of consumed
// samples follow each piece, so a large block never makes the held samples grow with it.
inline constexpr std::size_t largest_piece = 16384;

// One FFT bin of a mel band's triangle and its weight (greater than 0, at most 1).
struct MelFilterTap {
  std::uint32_t bin = 0;
  float weight = 0.0f;
};

struct BeatSpectrogramOutput {
  std::vector<float> values;   // frames x 128 values, frame-major, band 0 (lowest) first
  double duration_secs = 0.0;  // samples received / sample rate
  float peak = 0.0f;           // largest absolute sample value; 0 for silence or no samples
};

class BeatSpectrogram {
public:
  explicit BeatSpectrogram(std::uint32_t sample_rate);
  ~BeatSpectrogram();
  BeatSpectrogram(BeatSpectrogram&&) noexcept;
  BeatSpectrogram& operator=(BeatSpectrogram&&) noexcept;
  BeatSpectrogram(const BeatSpectrogram&) = delete;
  BeatSpectrogram& operator=(const BeatSpectrogram&) = delete;

  // Takes a block of any length (an empty one does nothing) and computes every frame that
  // has become complete. Values that are not numbers do not change the peak, but they enter
  // the transform: the frames whose window covers them are not numbers.
  void push(std::span<const float> samples);

  // Computes the remaining frames up to the end of the signal (mirrored there) and hands
  // over the frames; the analyser is spent.
  BeatSpectrogramOutput finish() &&;

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint32_t fft_len() const { return fft_len_; }
  std::uint32_t hop() const { return hop_; }
  float normaliser() const { return normaliser_; }
  std::span<const float> window() const { return window_; }
  // The taps of band `band` (0 to 127), in bin order.
  std::span<const MelFilterTap> mel_filter(std::size_t band) const;

  std::uint64_t samples_start() const { return samples_start_; }  // first sample still held
  std::uint64_t samples_total() const { return samples_total_; }
  std::uint64_t frames_done() const { return frames_done_; }
  std::size_t samples_held() const { return samples_.size(); }
  std::span<const float> values() const { return values_; }
  float peak() const { return peak_; }

private:
  struct PlanDeleter {
    void operator()(kiss_fftr_state* plan) const;
  };

  void compute_frame();
  void drop_consumed();

  std::uint32_t sample_rate_ = 0;
  std::uint32_t fft_len_ = 0;
  std::uint32_t hop_ = 0;
  std::vector<float> window_;
  std::vector<MelFilterTap> mel_taps_;      // every band's taps, band after band
  std::vector<std::uint32_t> band_starts_;  // 129 offsets into mel_taps_
  float normaliser_ = 0.0f;
  float inverse_normaliser_ = 0.0f;
  std::unique_ptr<kiss_fftr_state, PlanDeleter> fft_;
  std::vector<float> fft_input_;                 // the windowed frame, N values
  std::vector<std::complex<float>> fft_output_;  // bins 0 to N/2
  std::vector<float> magnitudes_;                // |X| of bins 0 to N/2
  std::vector<float> samples_;
  std::uint64_t samples_start_ = 0;
  std::uint64_t samples_total_ = 0;
  std::uint64_t frames_done_ = 0;
  std::vector<float> values_;
  float peak_ = 0.0f;
};

}  // namespace quorvane::audio::beat_spectrogram
