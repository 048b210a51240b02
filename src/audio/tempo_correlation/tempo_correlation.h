#pragma once
// How periodic the recent onset-strength history is at a given tempo: the numbers from which
// the live tempo tracker decides tempo, beat phase and lock.
//
// The history H is the list of onset-strength records the live analysis block appends every
// hop (512 samples at 44,100 Hz), oldest first, n of them; record H[i] belongs to the
// absolute hop `hop_count` - n + i. A window is H[s], ..., H[n-1] for a window start s, its
// length W = n - s. Lags are in hops and may be fractional; the beat lag of B BPM is
// (60 / B) / (512 / 44,100).
//
// The measures:
// - the normalised autocorrelation of each band of a detrended window at any fractional
//   lag, from one FFT autocorrelation per band and prefix sums (`TempoCorrelator`);
// - the same correlation computed directly on the history (`band_lag_correlation`);
// - pulse (how strongly the window's energy locks to one phase of the beat lag) and
//   regularity (the share of predicted beats that find an onset);
// - the tempo score combining them under a prior centred on 112 BPM, the sweep over the
//   integer tempos 55 to 210 BPM, the evaluation of one tempo and the beat-phase estimate.
//
// Everything is single precision and summed in the order the formulas read. Nothing fails:
// lags below the minimum, windows too short for the lag, silent and empty windows yield 0.
// Only filling the correlator writes, and only into the correlator; nothing allocates after
// the correlator's creation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <kissfft/kiss_fft.h>

namespace quorvane::audio::tempo_correlation {

// The onset strengths of one hop, each in [0, 1], and whether the hop was active.
struct OnsetStrengthRecord {
  float low = 0.0f;
  float mid = 0.0f;
  float high = 0.0f;
  float broadband = 0.0f;
  bool active = false;
  bool operator==(const OnsetStrengthRecord&) const = default;
};

inline constexpr std::size_t onset_band_count = 4;  // low, mid, high, broadband
// Band k of a record: low (0), mid (1), high (2), broadband (3).
float band_value(const OnsetStrengthRecord& record, std::size_t band);

inline constexpr float hop_secs = 512.0f / 44100.0f;          // 0.011609977 s
inline constexpr float half_frame_secs = 1024.0f / 44100.0f;  // 0.023219954 s
// Weights of the bands low, mid, high, broadband.
inline constexpr std::array<float, onset_band_count> band_weights = {0.36f, 0.29f, 0.18f, 0.17f};
// The recent window: the newest 517 records (6.0 s of hops), or the whole history.
inline constexpr std::size_t recent_window_records = 517;
inline constexpr std::size_t fft_length = 2048;
// The integer tempos scored by the sweep, index B - 55.
inline constexpr int min_tempo_bpm = 55;
inline constexpr int max_tempo_bpm = 210;
inline constexpr std::size_t tempo_count = max_tempo_bpm - min_tempo_bpm + 1;  // 156

// The beat lag in hops of `bpm`.
float beat_lag(float bpm);
// The start of the recent window of a history of n records: n - 517 when n > 517, else 0.
std::size_t recent_window_start(std::size_t n);

// The work area of the autocorrelation, made once with the tempo state and reused by every
// estimation pass. `fill_correlator` overwrites everything a later read uses; values beyond
// the filled window are left over from earlier passes and never read.
class TempoCorrelator {
public:
  TempoCorrelator();  // plans both transforms and sizes every list (all zeros)
  TempoCorrelator(TempoCorrelator&&) noexcept = default;
  TempoCorrelator& operator=(TempoCorrelator&&) noexcept = default;
  TempoCorrelator(const TempoCorrelator&) = delete;
  TempoCorrelator& operator=(const TempoCorrelator&) = delete;
  ~TempoCorrelator() = default;

  struct PlanDeleter {
    void operator()(kiss_fft_state* plan) const;
  };
  // Complex transforms of 2048 points: a forward one and an unnormalised inverse, each
  // called out of place (between `fft_buffer` and `fft_scratch`) so that no call allocates.
  std::unique_ptr<kiss_fft_state, PlanDeleter> forward_fft;
  std::unique_ptr<kiss_fft_state, PlanDeleter> inverse_fft;
  std::vector<kiss_fft_cpx> fft_buffer;   // 2048 values
  std::vector<kiss_fft_cpx> fft_scratch;  // 2048 values, the out-of-place side
  // The filled window minus its band means, up to 517 records of 4 values.
  std::vector<std::array<float, onset_band_count>> detrended_window;
  // correlations[k][m]: sum over j = m ... W-1 of x_k[j] * x_k[j-m] (517 values a band).
  std::array<std::vector<float>, onset_band_count> correlations;
  // energy_prefix[k][m]: sum of x_k[i]^2 for i < m (518 values a band).
  std::array<std::vector<float>, onset_band_count> energy_prefix;
  // lag1_prefix[k][m]: sum of x_k[i] * x_k[i-1] for 1 <= i < m (518 values a band).
  std::array<std::vector<float>, onset_band_count> lag1_prefix;
  std::size_t window_length = 0;  // W of the last fill
};

// The mean of each band over the window starting at s; all 0 when s >= n.
std::array<float, onset_band_count> band_means(std::span<const OnsetStrengthRecord> history,
                                               std::size_t s);

// Detrends the window starting at s and computes its autocorrelations and prefix sums. A
// window longer than 517 records is a programming error and stops the program.
void fill_correlator(TempoCorrelator& correlator, std::span<const OnsetStrengthRecord> history,
                     std::size_t s);

// The normalised autocorrelation in [0, 1] of band k of the filled window at lag L.
float fractional_lag_correlation(const TempoCorrelator& correlator, std::size_t band, float lag);

// The same kind of correlation in [0, 1], computed directly on the window starting at s after
// subtracting `mean` from the signal and its lagged copy.
float band_lag_correlation(std::span<const OnsetStrengthRecord> history, std::size_t band,
                           float lag, std::size_t s, float mean);

struct PulseAndRegularity {
  float pulse = 0.0f;       // in [0, 1]
  float regularity = 0.0f;  // in [0, 1]
};

// Pulse and regularity at lag L (at least 2 hops) on the window starting at s. Regularity
// examines at most 256 predicted beats.
PulseAndRegularity pulse_and_regularity(std::span<const OnsetStrengthRecord> history,
                                        uint64_t hop_count, float lag, std::size_t s);

// The score in [0, 1] of tempo `bpm` from its band-weighted autocorrelation, pulse and
// regularity.
float tempo_score(float ac, float pulse, float regularity, float bpm);

// Writes the scores of 55 ... 210 BPM (index B - 55), after `fill_correlator` on the window
// starting at s.
void score_tempo_range(const TempoCorrelator& correlator,
                       std::span<const OnsetStrengthRecord> history, uint64_t hop_count,
                       std::size_t s, std::span<float, tempo_count> scores);

struct TempoCandidate {
  std::array<float, onset_band_count> band_correlations{};  // each in [0, 1]
  float bpm = 0.0f;                                         // in [55, 210]
  float score = 0.0f;                                       // in [0, 1]
};

struct TempoSupport {
  std::array<float, onset_band_count> band_correlations{};
  float bpm = 0.0f;
  float score = 0.0f;
  float pulse = 0.0f;
  float regularity = 0.0f;
};

// Tempo `bpm` (limited to [55, 210]) on the recent window: the sweep's scores interpolated
// between the neighbouring integer tempos, and the direct band correlations at its lag.
TempoCandidate evaluate_tempo(std::span<const OnsetStrengthRecord> history,
                              std::span<const float, tempo_count> scores, float bpm);

// Tempo `bpm` (limited to [55, 210]) over the whole history, with its own score.
TempoSupport evaluate_tempo_support(std::span<const OnsetStrengthRecord> history,
                                    uint64_t hop_count, float bpm);

// The beat phase in seconds in [0, 60 / bpm) on the recent window, the time of a beat being
// the centre of its hop's frame plus `phase_offset_secs`; `fallback_phase` when the window
// has no energy.
float estimate_beat_phase(std::span<const OnsetStrengthRecord> history, uint64_t hop_count,
                          float bpm, float phase_offset_secs, float fallback_phase);

}  // namespace quorvane::audio::tempo_correlation
