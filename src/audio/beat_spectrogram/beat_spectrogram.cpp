/*
 * Turns a stream of samples into compressed mel band values, one frame at a time. The constructor
 * fixes the transform length N, the hop, the window and the filter taps. `push` appends samples,
 * computes the frames that are ready and only then drops old samples; `finish` computes the frames
 * whose windows run past the end and moves the values out. `compute_frame` and `drop_consumed`
 * both place frame k at sample k x hop - N / 2, so that formula must change in both together.
 */
#include "audio/beat_spectrogram/beat_spectrogram.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace quorvane::audio::beat_spectrogram {

namespace {

constexpr std::uint32_t base_rate = 22050;
// Band b rises from point b to point b + 1 and falls to point b + 2, so 128 overlapping triangles
// need two points more than there are bands.
constexpr std::size_t mel_point_count = mel_band_count + 2;

// Slaney's mel scale back to hertz: linear below mel 15 (1000 Hz), logarithmic above.
double mel_to_hz(double mel) {
  // For the highest point, mel 49.8776, the second branch gives 1000 x exp(34.8776 x 0.0687518),
  // about 11,000 Hz.
  return mel < 15.0 ? mel * 66.66666666666667
                    : 1000.0 * std::exp((mel - 15.0) * 0.06875177742094912);
}

// 130 points evenly spaced in mel from mel(30 Hz) = 0.45 to mel(11,000 Hz) = 49.8776, in hertz.
std::vector<double> mel_points_hz() {
  std::vector<double> points(mel_point_count);
  for (std::size_t j = 0; j < mel_point_count; ++j) {
    points[j] = mel_to_hz(static_cast<double>(j) * 49.42757499150438 / 129.0 + 0.44999999999999996);
  }
  return points;
}

}  // namespace

// The plan comes from kissfft's own allocation, so it must go back through kissfft and not through
// `delete`.
void BeatSpectrogram::PlanDeleter::operator()(kiss_fftr_state* plan) const {
  kiss_fftr_free(plan);
}

// 44,100 Hz gives scale 2, N = 2048, hop 882 and normaliser 64. With scale 0 the length stays 0,
// which the other methods take as the sign that there are no frames.
BeatSpectrogram::BeatSpectrogram(std::uint32_t sample_rate) : sample_rate_(sample_rate) {
  const std::uint32_t scale = sample_rate / base_rate;
  fft_len_ = 1024 * scale;
  hop_ = 441 * scale;
  normaliser_ = 32.0f * static_cast<float>(scale);
  // Exact in place of the division: the normalisers of the rates used are powers of two.
  inverse_normaliser_ = scale == 0 ? 0.0f : 1.0f / normaliser_;
  band_starts_.assign(mel_band_count + 1, 0);
  if (scale == 0) return;  // no usable analysis: no frames

  window_.resize(fft_len_);
  for (std::uint32_t i = 0; i < fft_len_; ++i) {
    // Dividing by N and not N - 1 makes the window periodic: it is 0 at i = 0 and reaches 1 at
    // exactly i = N / 2, the sample the frame is centred on.
    const double bracket = 1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                          static_cast<double>(fft_len_));
    window_[i] = 0.5f * static_cast<float>(bracket);
  }

  const std::vector<double> points = mel_points_hz();
  const std::uint32_t bins = fft_len_ / 2 + 1;
  for (std::size_t b = 0; b < mel_band_count; ++b) {
    band_starts_[b] = static_cast<std::uint32_t>(mel_taps_.size());
    for (std::uint32_t k = 0; k < bins; ++k) {
      const double f = static_cast<double>(sample_rate) * k / static_cast<double>(fft_len_);
      // The lower of the two slopes is the triangle, and it is negative outside it. At 22,050 Hz
      // band 0 runs from 30 to about 81.1 Hz with its peak near 55.5 Hz, so it gets bin 2 (43.1
      // Hz, weight about 0.51) and bin 3 (64.6 Hz, about 0.65).
      const double rising = (f - points[b]) / (points[b + 1] - points[b]);
      const double falling = (points[b + 2] - f) / (points[b + 2] - points[b + 1]);
      const double weight = std::max(0.0, std::min(rising, falling));
      if (weight > 0.0) mel_taps_.push_back({k, static_cast<float>(weight)});
    }
  }
  band_starts_[mel_band_count] = static_cast<std::uint32_t>(mel_taps_.size());

  fft_.reset(kiss_fftr_alloc(static_cast<int>(fft_len_), 0, nullptr, nullptr));
  if (!fft_) std::abort();  // kissfft fails only when memory runs out
  fft_input_.assign(fft_len_, 0.0f);
  fft_output_.assign(bins, {});
  std::uint32_t used_bins = 0;
  // Bins above the last tap need no magnitude. At 22,050 Hz the last tap is bin 510 (10,982 Hz),
  // so 511 of the 513 bins are computed.
  for (const MelFilterTap& tap : mel_taps_) used_bins = std::max(used_bins, tap.bin + 1);
  magnitudes_.assign(used_bins, 0.0f);
  // At most the samples of the next frame that are already in, plus one piece.
  samples_.reserve(fft_len_ + largest_piece);
}

BeatSpectrogram::~BeatSpectrogram() = default;
// A move takes the plan and buffers but leaves the old object's lengths and counters as they were,
// so a moved-from analyser may only be destroyed or assigned to.
BeatSpectrogram::BeatSpectrogram(BeatSpectrogram&&) noexcept = default;
BeatSpectrogram& BeatSpectrogram::operator=(BeatSpectrogram&&) noexcept = default;

std::span<const MelFilterTap> BeatSpectrogram::mel_filter(std::size_t band) const {
  if (band >= mel_band_count || mel_taps_.empty()) return {};
  return std::span<const MelFilterTap>(mel_taps_).subspan(
      band_starts_[band], band_starts_[band + 1] - band_starts_[band]);
}

void BeatSpectrogram::push(std::span<const float> samples) {
  while (!samples.empty()) {
    const std::span<const float> piece = samples.first(std::min(samples.size(), largest_piece));
    samples = samples.subspan(piece.size());
    for (const float v : piece) {
      const float magnitude = std::fabs(v);
      if (magnitude > peak_) peak_ = magnitude;  // false for values that are not numbers
    }
    samples_total_ += piece.size();
    // Peak and total are already updated here, so a rate without frames still reports its peak and
    // duration.
    if (fft_len_ == 0) continue;
    // Frame k is ready once the total exceeds k x hop + N / 2. The comparison is strict because
    // frame 0 mirrors its first position, -N / 2, onto sample N / 2: at N = 1024 it needs 513
    // samples.
    samples_.insert(samples_.end(), piece.begin(), piece.end());
    while (frames_done_ * hop_ + fft_len_ / 2 < samples_total_) compute_frame();
    drop_consumed();
  }
}

void BeatSpectrogram::drop_consumed() {
  // The next frame's first sample is the oldest one still needed; it is negative while that window
  // reaches before the start, and then nothing is dropped.
  const std::int64_t next_start =
      static_cast<std::int64_t>(frames_done_ * hop_) - static_cast<std::int64_t>(fft_len_ / 2);
  const std::uint64_t keep_from =
      std::min(samples_total_, static_cast<std::uint64_t>(std::max<std::int64_t>(0, next_start)));
  if (keep_from <= samples_start_) return;
  // Erasing moves the remaining samples to the front and keeps the capacity, so `samples_[0]` is
  // sample `samples_start_` of the stream.
  samples_.erase(samples_.begin(),
                 samples_.begin() + static_cast<std::ptrdiff_t>(keep_from - samples_start_));
  samples_start_ = keep_from;
}

void BeatSpectrogram::compute_frame() {
  const auto n = static_cast<std::int64_t>(fft_len_);
  const auto total = static_cast<std::int64_t>(samples_total_);
  const auto held_from = static_cast<std::int64_t>(samples_start_);
  const std::int64_t first = static_cast<std::int64_t>(frames_done_ * hop_) - n / 2;
  if (first >= 0 && first + n <= total) {
    const float* source = samples_.data() + (first - held_from);
    for (std::int64_t i = 0; i < n; ++i) fft_input_[i] = source[i] * window_[i];
  } else {
    // Reflection without repeating the edge sample: the signal continued with period
    // 2 (T - 1), so a window wider than the signal reflects back and forth.
    const std::int64_t period = total < 2 ? 2 : 2 * (total - 1);
    for (std::int64_t i = 0; i < n; ++i) {
      // With 1000 samples at hop 441, `push` computes frames 0 and 1 and keeps samples from 370
      // on. Frame 2 then starts at 370 and its last position is 1393; the period is 1998, so it
      // reads sample 1998 - 1393 = 605, which is still held.
      std::int64_t l = (first + i) % period;
      if (l < 0) l += period;
      const std::int64_t index = l < total ? l : period - l;
      assert(index >= held_from && index < total);
      fft_input_[i] = samples_[static_cast<std::size_t>(index - held_from)] * window_[i];
    }
  }

  static_assert(sizeof(std::complex<float>) == sizeof(kiss_fft_cpx));
  kiss_fftr(fft_.get(), fft_input_.data(), reinterpret_cast<kiss_fft_cpx*>(fft_output_.data()));
  // The hypotenuse in double precision, rounded once: what the C library's hypotf computes
  // for finite values, in a loop the compiler can vectorise.
  for (std::size_t k = 0; k < magnitudes_.size(); ++k) {
    const double re = fft_output_[k].real(), im = fft_output_[k].imag();
    magnitudes_[k] = static_cast<float>(std::sqrt(re * re + im * im));
  }

  const std::size_t at = values_.size();
  values_.resize(at + mel_band_count);
  float* out = values_.data() + at;
  for (std::size_t b = 0; b < mel_band_count; ++b) {
    float x = 0.0f;
    for (std::uint32_t t = band_starts_[b]; t < band_starts_[b + 1]; ++t) {
      x += magnitudes_[mel_taps_[t].bin] * mel_taps_[t].weight * inverse_normaliser_;
    }
    out[b] = std::log(1.0f + 1000.0f * x);
  }
  ++frames_done_;
}

BeatSpectrogramOutput BeatSpectrogram::finish() && {
  // A single sample has no neighbour to mirror, hence the lower limit of two. No samples are
  // dropped in this loop, because the mirrored end reads backwards.
  if (fft_len_ != 0 && samples_total_ > 1) {
    while (samples_total_ / hop_ >= frames_done_) compute_frame();
  }
  BeatSpectrogramOutput output;
  output.values = std::move(values_);
  output.duration_secs =
      sample_rate_ == 0 ? 0.0
                        : static_cast<double>(samples_total_) / static_cast<double>(sample_rate_);
  output.peak = peak_;
  return output;
}

}  // namespace quorvane::audio::beat_spectrogram
