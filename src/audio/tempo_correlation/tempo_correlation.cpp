/*
 * Rates how well beat periods fit a history of onset strength records and finds where the beat
 * falls within a period. score_tempo_range scores every whole BPM from the correlations that
 * fill_correlator prepares by FFT, so fill_correlator must first run on the same history and start
 * s. evaluate_tempo then interpolates those scores for one BPM, while evaluate_tempo_support works
 * on the full history without a correlator. Periods become fractional lags in hops, and phases are
 * measured against the absolute hop count, so they stay comparable as the history slides. Windows
 * that are too short or silent score 0 or yield the caller's fallback.
 */
#include "audio/tempo_correlation/tempo_correlation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

namespace quorvane::audio::tempo_correlation {

namespace {

constexpr float two_pi = 6.2831855f;
// Weights of the beat lag and of twice the beat lag in a band's correlation.
constexpr float beat_lag_weight = 0.78f;
// Adds up to 1 with beat_lag_weight, so blending two correlations in [0, 1] stays in [0, 1].
constexpr float double_lag_weight = 0.22f;
// Energies at or below these are silence.
constexpr float correlation_energy_floor = 0.000001f;
constexpr float pulse_energy_floor = 0.00001f;
// The weighted onset sum that must be reached near a predicted beat for it to count as a hit.
constexpr float regularity_hit_floor = 0.08f;
// Bounds the beat walk in pulse_and_regularity, however long the history is.
constexpr std::size_t max_regularity_beats = 256;
// Records a window must hold beyond ceil(L): correlations, pulse and regularity.
constexpr std::size_t correlation_margin = 8;
constexpr std::size_t pulse_margin = 4;

// x limited to [0, 1]; a NaN reads 0.
float unit(float x) {
  return std::fmin(std::fmax(x, 0.0f), 1.0f);
}

// ceil(L) as an index: 0 for negative values and NaN, saturated far below any overflow.
std::size_t ceil_index(float lag) {
  const float up = std::ceil(lag);
  if (!(up > 0.0f)) return 0;
  // A quarter of the range leaves room for callers to add their margins without wrapping, so their
  // length checks also hold for an infinite lag.
  constexpr float cap = static_cast<float>(std::numeric_limits<std::size_t>::max() / 4);
  return up >= cap ? static_cast<std::size_t>(cap) : static_cast<std::size_t>(up);
}

// Yields 0 instead of wrapping round when s lies at or past the end.
std::size_t window_length(std::size_t n, std::size_t s) {
  return s >= n ? 0 : n - s;
}

// The absolute hop index of the window start, (hop_count - n) + s.
float window_start_hop(uint64_t hop_count, std::size_t n, std::size_t s) {
  const uint64_t first = hop_count >= n ? hop_count - n : 0;
  return static_cast<float>(first + s);
}

// The band-weighted sum w . H[i], added in the order low, mid, high, broadband.
float weighted_sum(const OnsetStrengthRecord& r) {
  return band_weights[0] * r.low + band_weights[1] * r.mid + band_weights[2] * r.high +
         band_weights[3] * r.broadband;
}

float weighted_ac(const std::array<float, onset_band_count>& c) {
  return band_weights[0] * c[0] + band_weights[1] * c[1] + band_weights[2] * c[2] +
         band_weights[3] * c[3];
}

// The phase of the squared weighted sums on the window from s at angular rate omega per hop,
// the first record at angle omega * A; the cosine and sine advance by rotation.
struct PhaseSums {
  float re = 0.0f;
  float im = 0.0f;
  // No term of this sum is negative, so apart from rounding the length of (re, im) cannot exceed
  // it. Their ratio is 1 when all onsets share one phase and near 0 when they are spread evenly.
  float energy = 0.0f;
};

PhaseSums phase_sums(std::span<const OnsetStrengthRecord> history, std::size_t s, float omega,
                     float start_hop) {
  PhaseSums sums;
  // Starting from the absolute hop rather than from 0 ties the phase to the stream instead of to
  // the window's current start.
  const float angle = omega * start_hop;
  float c = std::cos(angle);
  float sn = std::sin(angle);
  const float step_c = std::cos(omega);
  const float step_s = std::sin(omega);
  for (std::size_t i = s; i < history.size(); ++i) {
    const float u = weighted_sum(history[i]);
    // Squaring lets strong onsets outweigh many weak ones.
    const float v = u * u;
    sums.re += v * c;
    sums.im -= v * sn;
    sums.energy += v;
    // The new cosine is held back because the sine update on the next line still needs the old
    // one.
    const float next_c = c * step_c - sn * step_s;
    sn = sn * step_c + c * step_s;
    c = next_c;
  }
  return sums;
}

// x mod m, in [0, |m|) for finite m.
float wrap(float x, float m) {
  float r = std::fmod(x, m);
  // fmod keeps the sign of x, so a negative remainder is moved up by one period: wrap(-3, 10)
  // gives 7.
  if (r < 0.0f) r += std::fabs(m);
  return r;
}

// The phase in hops, in [0, L), of a pulse train whose sums are (re, im).
float pulse_phase_hops(const PhaseSums& sums, float omega, float lag) {
  // A train peaking at hop p sums to an angle of -omega * p, so negating the angle and dividing by
  // omega gives p back.
  return wrap(-std::atan2(sums.im, sums.re) / omega, lag);
}

// A NaN comes out as min_tempo_bpm, since fmax returns its other operand, so the result can always
// be used as a table position.
float limit_tempo(float bpm) {
  return std::fmin(std::fmax(bpm, static_cast<float>(min_tempo_bpm)),
                   static_cast<float>(max_tempo_bpm));
}

// The band correlations of tempo lag L, directly on the window from s.
std::array<float, onset_band_count> direct_band_correlations(
    std::span<const OnsetStrengthRecord> history, float lag, std::size_t s,
    const std::array<float, onset_band_count>& means) {
  std::array<float, onset_band_count> out{};
  for (std::size_t k = 0; k < onset_band_count; ++k) {
    // Interpolates record by record at both lags, which costs far more than the correlator's
    // lookups but suits a single tempo and takes any start s.
    out[k] = beat_lag_weight * band_lag_correlation(history, k, lag, s, means[k]) +
             double_lag_weight * band_lag_correlation(history, k, 2.0f * lag, s, means[k]);
  }
  return out;
}

[[noreturn]] void window_too_long() {
  std::fputs("assertion failed: n <= self.correlations[0].len()\n", stderr);
  std::abort();
}

}  // namespace

float band_value(const OnsetStrengthRecord& record, std::size_t band) {
  switch (band) {
    case 0:
      return record.low;
    case 1:
      return record.mid;
    case 2:
      return record.high;
    // Every index from 3 up reads the broadband value.
    default:
      return record.broadband;
  }
}

// Seconds per beat divided by seconds per hop: 120 BPM gives 0.5 / hop_secs, generally not a whole
// number.
float beat_lag(float bpm) {
  return (60.0f / bpm) / hop_secs;
}

// Limits the window to recent_window_records, which is also the most that fill_correlator accepts.
std::size_t recent_window_start(std::size_t n) {
  return n > recent_window_records ? n - recent_window_records : 0;
}

// The plans are allocated by kiss_fft_alloc without caller memory, so they have to go back through
// its own free function.
void TempoCorrelator::PlanDeleter::operator()(kiss_fft_state* plan) const {
  kiss_fft_free(plan);
}

TempoCorrelator::TempoCorrelator()
    : forward_fft(kiss_fft_alloc(static_cast<int>(fft_length), 0, nullptr, nullptr)),
      inverse_fft(kiss_fft_alloc(static_cast<int>(fft_length), 1, nullptr, nullptr)),
      fft_buffer(fft_length, kiss_fft_cpx{0.0f, 0.0f}),
      fft_scratch(fft_length, kiss_fft_cpx{0.0f, 0.0f}),
      detrended_window(recent_window_records, std::array<float, onset_band_count>{}) {
  // kiss_fft_alloc reports failure by returning null. Throwing here still destroys the members
  // already built, so a plan that did succeed is released.
  if (!forward_fft || !inverse_fft) throw std::bad_alloc();
  for (std::size_t k = 0; k < onset_band_count; ++k) {
    correlations[k].assign(recent_window_records, 0.0f);
    // One entry longer than the window: entry i covers the first i samples, and entry 0 stays 0 as
    // the base of the running sums.
    energy_prefix[k].assign(recent_window_records + 1, 0.0f);
    lag1_prefix[k].assign(recent_window_records + 1, 0.0f);
  }
}

std::array<float, onset_band_count> band_means(std::span<const OnsetStrengthRecord> history,
                                               std::size_t s) {
  std::array<float, onset_band_count> means{};
  const std::size_t w = window_length(history.size(), s);
  // Returns zero means for an empty window, which avoids dividing by zero.
  if (w == 0) return means;
  for (std::size_t k = 0; k < onset_band_count; ++k) {
    float sum = 0.0f;
    for (std::size_t i = s; i < history.size(); ++i) sum += band_value(history[i], k);
    means[k] = sum / static_cast<float>(w);
  }
  return means;
}

// Prepares everything fractional_lag_correlation reads. Only the first window_length entries
// belong to the current window; later ones may be left from an earlier, longer one.
void fill_correlator(TempoCorrelator& c, std::span<const OnsetStrengthRecord> history,
                     std::size_t s) {
  const std::size_t w = window_length(history.size(), s);
  if (w > c.correlations[0].size()) window_too_long();
  const std::array<float, onset_band_count> means = band_means(history, s);
  for (std::size_t i = 0; i < w; ++i) {
    for (std::size_t k = 0; k < onset_band_count; ++k) {
      c.detrended_window[i][k] = band_value(history[s + i], k) - means[k];
    }
  }
  c.window_length = w;
  constexpr float inverse_scale = 1.0f / static_cast<float>(fft_length);
  for (std::size_t k = 0; k < onset_band_count; ++k) {
    // The previous band's inverse transform left its output here. The zeros after the window also
    // keep the ends from wrapping into the correlations, given an fft_length of about twice the
    // window.
    std::fill(c.fft_buffer.begin(), c.fft_buffer.end(), kiss_fft_cpx{0.0f, 0.0f});
    for (std::size_t i = 0; i < w; ++i) c.fft_buffer[i].r = c.detrended_window[i][k];

    std::vector<float>& energy = c.energy_prefix[k];
    std::vector<float>& lag1 = c.lag1_prefix[k];
    for (std::size_t i = 0; i < w; ++i) {
      const float x = c.detrended_window[i][k];
      energy[i + 1] = energy[i] + x * x;
    }
    // The first sample has no predecessor, so the products of neighbours start at the second:
    // lag1[i + 1] sums x[j] * x[j - 1] for j from 1 to i.
    lag1[1] = 0.0f;
    for (std::size_t i = 1; i < w; ++i) {
      lag1[i + 1] = lag1[i] + c.detrended_window[i][k] * c.detrended_window[i - 1][k];
    }

    kiss_fft(c.forward_fft.get(), c.fft_buffer.data(), c.fft_scratch.data());
    // The inverse transform of the power spectrum is the autocorrelation, which gives all lags at
    // once instead of one sum per lag.
    for (kiss_fft_cpx& v : c.fft_scratch) v = kiss_fft_cpx{v.r * v.r + v.i * v.i, 0.0f};
    kiss_fft(c.inverse_fft.get(), c.fft_scratch.data(), c.fft_buffer.data());
    // kiss_fft does not scale its inverse, so the result is divided by the transform length here.
    for (std::size_t m = 0; m < w; ++m) c.correlations[k][m] = c.fft_buffer[m].r * inverse_scale;
  }
}

// Gets from stored sums what band_lag_correlation computes in a loop, so its cost does not depend
// on the window length. A NaN lag or one below 1 gives 0.
float fractional_lag_correlation(const TempoCorrelator& c, std::size_t band, float lag) {
  if (!(lag >= 1.0f)) return 0.0f;
  const std::size_t big_k = ceil_index(lag);
  const std::size_t w = c.window_length;
  // Leaves at least correlation_margin sample pairs and keeps every index below inside the window.
  if (w < big_k + correlation_margin) return 0.0f;
  const std::vector<float>& energy = c.energy_prefix[band];
  const std::vector<float>& lag1 = c.lag1_prefix[band];
  const float e0 = energy[w] - energy[big_k];
  if (e0 <= correlation_energy_floor) return 0.0f;
  // The delayed signal lies between two whole lags: a lag of 43.25 has big_k 44, f 0.75 and g
  // 0.25, so it takes 0.75 of the sample 43 back and 0.25 of the one 44 back.
  const float f = static_cast<float>(big_k) - lag;
  const float g = 1.0f - f;
  // Energy of that blend, from expanding (g * x[j] + f * x[j + 1]) squared over the w - big_k
  // overlapping pairs; lag1 supplies the cross term. Subtracting energy[1] drops x[0], which the
  // sum of x[j + 1] never reaches.
  const float e1 = 2.0f * f * g * lag1[w - big_k + 1] +
                   (f * f * (energy[w - big_k + 1] - energy[1]) + g * g * energy[w - big_k]);
  if (e1 <= correlation_energy_floor) return 0.0f;
  const std::vector<float>& corr = c.correlations[band];
  const float x_k1 = c.detrended_window[big_k - 1][band];
  const float x_0 = c.detrended_window[0][band];
  // The correlation at lag big_k - 1 has one pair more than the overlap used here, x[big_k - 1] *
  // x[0], so that pair is taken out to match e0 and e1.
  const float cross = f * (corr[big_k - 1] - x_k1 * x_0) + g * corr[big_k];
  return unit(cross / std::sqrt(e0 * e1));
}

// The mean must be that of the same band and window, normally from band_means; it is passed in so
// that the two lags share one computation.
float band_lag_correlation(std::span<const OnsetStrengthRecord> history, std::size_t band,
                           float lag, std::size_t s, float mean) {
  const std::size_t n = history.size();
  const std::size_t w = window_length(n, s);
  if (!(lag >= 1.0f)) return 0.0f;
  const std::size_t big_k = ceil_index(lag);
  if (w < big_k + correlation_margin || big_k >= w) return 0.0f;
  float sxy = 0.0f;
  float sxx = 0.0f;
  float syy = 0.0f;
  // Starts at big_k so that the delayed position i - lag is never before the window.
  for (std::size_t i = big_k; i < w; ++i) {
    const float t = static_cast<float>(i) - lag;
    const float down = std::floor(t);
    const std::size_t j = down > 0.0f ? static_cast<std::size_t>(down) : 0;
    const float frac = t - static_cast<float>(j);
    const float a = band_value(history[s + j], band);
    // The last record has no successor, so its own value stands in.
    const float b = s + j + 1 < n ? band_value(history[s + j + 1], band) : a;
    const float y = (b - a) * frac + a - mean;
    const float x = band_value(history[s + i], band) - mean;
    sxy += y * x;
    sxx += x * x;
    syy += y * y;
  }
  if (sxx <= correlation_energy_floor || syy <= correlation_energy_floor) return 0.0f;
  // Negative correlations count as 0, the same as no correlation.
  return unit(sxy / std::sqrt(syy * sxx));
}

// pulse tells how tightly the onsets gather at one phase of the lag, and regularity which share of
// the predicted beats has an onset near it. Returns zeros for a lag below 2 hops or NaN, a window
// that is too short, or silence.
PulseAndRegularity pulse_and_regularity(std::span<const OnsetStrengthRecord> history,
                                        uint64_t hop_count, float lag, std::size_t s) {
  const std::size_t n = history.size();
  const std::size_t w = window_length(n, s);
  if (!(lag >= 2.0f) || w < ceil_index(lag) + pulse_margin || n <= s) return {};
  const float omega = two_pi / lag;
  const float start_hop = window_start_hop(hop_count, n, s);
  const PhaseSums sums = phase_sums(history, s, omega, start_hop);
  if (sums.energy <= pulse_energy_floor) return {};

  PulseAndRegularity out;
  out.pulse = unit(std::hypot(sums.re, sums.im) / sums.energy);

  const float phase = pulse_phase_hops(sums, omega, lag);
  // The first beat at or after the window start: with start_hop 50, phase 3 and lag 10, ceil(4.7)
  // is 5 and the beat lies at 53.
  float beat = std::ceil((start_hop - phase) / lag) * lag + phase;
  // Half a hop past the newest record, so a beat that still rounds to about that record is
  // examined.
  const float last = static_cast<float>(hop_count >= 1 ? hop_count - 1 : 0) + 0.5f;
  if (beat > last) return out;
  std::size_t examined = 0;
  std::size_t hits = 0;
  const auto window = static_cast<int64_t>(w);
  while (beat <= last && examined < max_regularity_beats) {
    const float rounded = std::round(beat - start_hop);
    // Converting a NaN to an integer is undefined, so it is replaced by 0 first.
    const int64_t idx = std::isnan(rounded) ? 0 : static_cast<int64_t>(rounded);
    float peak = 0.0f;
    // Accepts an onset up to two hops early or late; positions outside the window are skipped.
    for (int64_t r = idx - 2; r <= idx + 2; ++r) {
      if (r < 0 || r >= window) continue;
      const float u = weighted_sum(history[s + static_cast<std::size_t>(r)]);
      if (!std::isnan(u)) peak = std::max(peak, u);
    }
    if (peak >= regularity_hit_floor) ++hits;
    ++examined;
    beat += lag;
  }
  if (examined > 0) out.regularity = static_cast<float>(hits) / static_cast<float>(examined);
  return out;
}

float tempo_score(float ac, float pulse, float regularity, float bpm) {
  const float octaves = std::fabs(std::log2(bpm / 112.0f));
  // Mildly favours tempos near 112 BPM: 56 and 224 are one octave away and score 0.965 of the sum,
  // and from 1.5 octaves on the factor stays at 0.9475.
  const float prior = 1.0f - 0.035f * std::fmin(octaves, 1.5f);
  return unit((0.55f * ac + 0.3f * pulse + 0.15f * regularity) * prior);
}

// The correlator must have been filled from this history and s. Correlations come from it, while
// pulse and regularity are computed from the records again for each tempo.
void score_tempo_range(const TempoCorrelator& correlator,
                       std::span<const OnsetStrengthRecord> history, uint64_t hop_count,
                       std::size_t s, std::span<float, tempo_count> scores) {
  for (int bpm = min_tempo_bpm; bpm <= max_tempo_bpm; ++bpm) {
    const float tempo = static_cast<float>(bpm);
    const float lag = beat_lag(tempo);
    std::array<float, onset_band_count> c{};
    for (std::size_t k = 0; k < onset_band_count; ++k) {
      c[k] = beat_lag_weight * fractional_lag_correlation(correlator, k, lag) +
             double_lag_weight * fractional_lag_correlation(correlator, k, 2.0f * lag);
    }
    const PulseAndRegularity pr = pulse_and_regularity(history, hop_count, lag, s);
    // Entry 0 belongs to min_tempo_bpm, the layout that evaluate_tempo indexes.
    scores[static_cast<std::size_t>(bpm - min_tempo_bpm)] =
        tempo_score(weighted_ac(c), pr.pulse, pr.regularity, tempo);
  }
}

TempoCandidate evaluate_tempo(std::span<const OnsetStrengthRecord> history,
                              std::span<const float, tempo_count> scores, float bpm) {
  TempoCandidate out;
  const float b = limit_tempo(bpm);
  const float lo = std::floor(b);
  const float hi = std::ceil(b);
  const float lo_score = scores[static_cast<std::size_t>(lo) - min_tempo_bpm];
  const float hi_score = scores[static_cast<std::size_t>(hi) - min_tempo_bpm];
  // Linear between the neighbouring whole tempos: at 120.25 with scores 0.4 and 0.8 this gives
  // 0.25 * 0.4 + 0.4 = 0.5. For a whole tempo lo equals hi and its score is returned unchanged.
  out.score = (b - lo) * (hi_score - lo_score) + lo_score;
  out.bpm = b;
  const std::size_t s = recent_window_start(history.size());
  out.band_correlations = direct_band_correlations(history, beat_lag(b), s, band_means(history, s));
  return out;
}

// Measures one tempo over the whole history, starting at 0, where evaluate_tempo looks only at the
// recent window. The score uses the same formula as the table, so the two share a scale.
TempoSupport evaluate_tempo_support(std::span<const OnsetStrengthRecord> history,
                                    uint64_t hop_count, float bpm) {
  TempoSupport out;
  const float b = limit_tempo(bpm);
  const float lag = beat_lag(b);
  out.band_correlations = direct_band_correlations(history, lag, 0, band_means(history, 0));
  const PulseAndRegularity pr = pulse_and_regularity(history, hop_count, lag, 0);
  out.bpm = b;
  out.pulse = pr.pulse;
  out.regularity = pr.regularity;
  out.score = tempo_score(weighted_ac(out.band_correlations), pr.pulse, pr.regularity, b);
  return out;
}

// Returns the beat phase in seconds within one period, from the recent window.
float estimate_beat_phase(std::span<const OnsetStrengthRecord> history, uint64_t hop_count,
                          float bpm, float phase_offset_secs, float fallback_phase) {
  const float period = 60.0f / bpm;
  // A bpm that is zero, negative or NaN ends here, before it can reach the divisions below.
  if (!(period > 0.0f) || !std::isfinite(period)) return fallback_phase;
  const float lag = period / hop_secs;
  const float omega = two_pi / lag;
  const std::size_t n = history.size();
  const std::size_t s = recent_window_start(n);
  const PhaseSums sums = phase_sums(history, s, omega, window_start_hop(hop_count, n, s));
  // Without a clear direction the angle would be noise, so silence or evenly spread onsets keep
  // the fallback, which is returned as given.
  if (std::fabs(sums.re) + std::fabs(sums.im) < 0.000001f) return fallback_phase;
  const float phase = pulse_phase_hops(sums, omega, lag);
  // Wrapped again because the added offsets, which may be negative, can push the phase out of the
  // period.
  return wrap(phase * hop_secs + half_frame_secs + phase_offset_secs, period);
}

}  // namespace quorvane::audio::tempo_correlation
