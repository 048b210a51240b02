// The periodicity measures of the onset-strength history: the FFT autocorrelation and its
// fractional-lag normalisation against the direct correlation, pulse and regularity, the tempo
// score and its prior, the sweep, the evaluation of one tempo and the beat phase.
#include "audio/tempo_correlation/tempo_correlation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quorvane::audio::tempo_correlation {
namespace {

using Records = std::vector<OnsetStrengthRecord>;

void set_band(OnsetStrengthRecord& r, std::size_t band, float value) {
  switch (band) {
    case 0:
      r.low = value;
      break;
    case 1:
      r.mid = value;
      break;
    case 2:
      r.high = value;
      break;
    default:
      r.broadband = value;
  }
}

// An impulse of 1 in `band` at every record i >= first with (i - first) a multiple of period.
Records impulse_train(std::size_t n, std::size_t period, std::size_t band, std::size_t first = 0) {
  Records h(n);
  for (std::size_t i = first; i < n; i += period) set_band(h[i], band, 1.0f);
  return h;
}

// Impulses in every band at the records nearest first + k * lag (a click track whose period
// is a fractional number of hops).
Records click_train(std::size_t n, float lag, float first) {
  Records h(n);
  for (float t = first; std::lround(t) < static_cast<long>(n); t += lag) {
    OnsetStrengthRecord& r = h[static_cast<std::size_t>(std::lround(t))];
    r = {1.0f, 1.0f, 1.0f, 1.0f, true};
  }
  return h;
}

// A deterministic signal in [0, 1] with structure at several lags: a slow sine of a period of
// its own per band plus noise from a fixed linear congruential generator.
Records structured_signal(std::size_t n, uint32_t seed) {
  Records h(n);
  uint32_t state = seed;
  const float periods[4] = {37.3f, 21.7f, 55.1f, 12.9f};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < 4; ++k) {
      state = state * 1664525u + 1013904223u;
      const float noise = static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
      const float wave = 0.5f + 0.5f * std::sin(6.2831855f * static_cast<float>(i) / periods[k]);
      set_band(h[i], k, 0.6f * wave + 0.4f * noise);
    }
  }
  return h;
}

// Records whose weighted sum is exactly `u` (all bands equal: the weights add to 1).
OnsetStrengthRecord level(float u) {
  return {u, u, u, u, u > 0.0f};
}

float circular_distance(float a, float b, float period) {
  const float d = std::fabs(std::fmod(a - b, period));
  return std::fmin(d, period - d);
}

TEST(TempoPeriodicity, BeatLagsAndPriorsHaveTheirClosedForms) {
  struct Case {
    float bpm;
    float lag;
    float prior;
  };
  const Case cases[] = {{120.0f, 43.066406f, 0.99652f},
                        {55.0f, 93.963074f, 0.96409f},
                        {210.0f, 24.609377f, 0.96826f},
                        {112.0f, 46.142578f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpm);
    EXPECT_FLOAT_EQ(beat_lag(c.bpm), c.lag);
    // With every measure at 1 the score is the prior itself.
    EXPECT_NEAR(tempo_score(1.0f, 1.0f, 1.0f, c.bpm), c.prior, 1e-5f);
  }
  EXPECT_EQ(beat_lag(120.0f), 43.066406f);
  EXPECT_EQ(tempo_score(0.0f, 0.0f, 0.0f, 112.0f), 0.0f);
  // The score is the weighted sum 0.55 ac + 0.3 pulse + 0.15 regularity under the prior.
  EXPECT_NEAR(tempo_score(0.5f, 0.2f, 0.4f, 112.0f), 0.275f + 0.06f + 0.06f, 1e-6f);
  EXPECT_EQ(tempo_score(2.0f, 2.0f, 2.0f, 112.0f), 1.0f);
  EXPECT_EQ(tempo_score(-1.0f, 0.0f, 0.0f, 112.0f), 0.0f);
}

TEST(TempoPeriodicity, RecentWindowIsTheNewest517Records) {
  EXPECT_EQ(recent_window_start(0), 0u);
  EXPECT_EQ(recent_window_start(517), 0u);
  EXPECT_EQ(recent_window_start(518), 1u);
  EXPECT_EQ(recent_window_start(1034), 517u);
}

// The correlator's lists against sums over the detrended window computed here in double
// precision; a shorter window filled after a longer one must not see the longer one's rest.
TEST(TempoPeriodicity, FilledCorrelatorHoldsTheLinearAutocorrelationAndPrefixSums) {
  TempoCorrelator c;
  const Records long_history = structured_signal(700, 7);
  const Records short_history = structured_signal(300, 99);
  struct Fill {
    const Records* history;
    std::size_t s;
  };
  for (const Fill& fill : {Fill{&long_history, 700 - 517}, Fill{&short_history, 20}}) {
    const std::span<const OnsetStrengthRecord> h(*fill.history);
    fill_correlator(c, h, fill.s);
    const std::size_t w = h.size() - fill.s;
    ASSERT_EQ(c.window_length, w);
    const std::array<float, 4> means = band_means(h, fill.s);
    for (std::size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      std::vector<double> x(w);
      double mean = 0;
      for (std::size_t i = 0; i < w; ++i) mean += band_value(h[fill.s + i], k);
      mean /= static_cast<double>(w);
      EXPECT_NEAR(means[k], mean, 1e-6);
      for (std::size_t i = 0; i < w; ++i) x[i] = band_value(h[fill.s + i], k) - mean;
      double total = 0;
      for (double v : x) total += v * v;
      // Single-precision sums of up to 517 terms, against the window's whole energy.
      const double tolerance = 1e-5 * total;
      double energy = 0;
      double lag1 = 0;
      for (std::size_t i = 0; i < w; ++i) {
        energy += x[i] * x[i];
        if (i > 0) lag1 += x[i] * x[i - 1];
        ASSERT_NEAR(c.energy_prefix[k][i + 1], energy, tolerance);
        ASSERT_NEAR(c.lag1_prefix[k][i + 1], lag1, tolerance);
      }
      EXPECT_EQ(c.energy_prefix[k][0], 0.0f);
      EXPECT_EQ(c.lag1_prefix[k][1], 0.0f);
      for (std::size_t m = 0; m < w; ++m) {
        double sum = 0;
        for (std::size_t j = m; j < w; ++j) sum += x[j] * x[j - m];
        ASSERT_NEAR(c.correlations[k][m], sum, tolerance) << "lag " << m;
      }
    }
  }
}

// The FFT path with prefix sums and the direct interpolating correlation define the same
// number; a lag of exactly K hops uses f = 0.
TEST(TempoPeriodicity, FractionalLagCorrelationAgreesWithTheDirectCorrelation) {
  const Records h = structured_signal(900, 3);
  const std::size_t s = recent_window_start(h.size());
  TempoCorrelator c;
  fill_correlator(c, h, s);
  const std::array<float, 4> means = band_means(h, s);
  int positive = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    for (float lag = 1.0f; lag < 510.0f; lag += 0.37f) {
      const float fft = fractional_lag_correlation(c, k, lag);
      const float direct = band_lag_correlation(h, k, lag, s, means[k]);
      ASSERT_NEAR(fft, direct, 2e-4f) << "band " << k << " lag " << lag;
      ASSERT_GE(fft, 0.0f);
      ASSERT_LE(fft, 1.0f);
      positive += fft > 0.05f;
    }
    for (std::size_t lag : {1u, 2u, 37u, 300u}) {
      const std::size_t w = c.window_length;
      const float e0 = c.energy_prefix[k][w] - c.energy_prefix[k][lag];
      const float e1 = c.energy_prefix[k][w - lag];
      const float expected = std::fmax(c.correlations[k][lag] / std::sqrt(e0 * e1), 0.0f);
      EXPECT_NEAR(fractional_lag_correlation(c, k, static_cast<float>(lag)), expected, 1e-6f);
    }
  }
  EXPECT_GT(positive, 500);  // the comparison is not all zeros
}

TEST(TempoPeriodicity, ImpulseTrainCorrelatesAtItsPeriodAndTwiceWithAFullPulse) {
  struct Case {
    std::size_t band;
    std::size_t period;
    std::size_t first;
  };
  const Case cases[] = {{0, 43, 0}, {1, 24, 5}, {2, 94, 30}, {3, 60, 59}};
  TempoCorrelator c;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.period);
    const Records h = impulse_train(517, tc.period, tc.band, tc.first);
    fill_correlator(c, h, 0);
    const float mean = band_means(h, 0)[tc.band];
    for (float lag : {static_cast<float>(tc.period), 2.0f * static_cast<float>(tc.period)}) {
      EXPECT_GT(fractional_lag_correlation(c, tc.band, lag), 0.999f);
      EXPECT_GT(band_lag_correlation(h, tc.band, lag, 0, mean), 0.999f);
    }
    const PulseAndRegularity pr =
        pulse_and_regularity(h, h.size(), static_cast<float>(tc.period), 0);
    EXPECT_GT(pr.pulse, 0.999f);
    EXPECT_EQ(pr.regularity, 1.0f);
    // The other bands are silent.
    EXPECT_EQ(fractional_lag_correlation(c, (tc.band + 1) % 4, static_cast<float>(tc.period)),
              0.0f);
  }
}

TEST(TempoPeriodicity, AntiPhaseCorrelationReadsZero) {
  Records alternating(400);
  for (std::size_t i = 0; i < alternating.size(); i += 2) alternating[i].mid = 1.0f;
  const Records train = impulse_train(517, 40, 2);
  struct Case {
    const Records* history;
    std::size_t band;
    float lag;
  };
  const Case cases[] = {{&alternating, 1, 1.0f}, {&alternating, 1, 3.0f}, {&alternating, 1, 5.0f},
                        {&train, 2, 20.0f},      {&train, 2, 60.0f},      {&train, 2, 19.5f}};
  TempoCorrelator c;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.lag);
    fill_correlator(c, *tc.history, 0);
    EXPECT_EQ(fractional_lag_correlation(c, tc.band, tc.lag), 0.0f);
    EXPECT_EQ(
        band_lag_correlation(*tc.history, tc.band, tc.lag, 0, band_means(*tc.history, 0)[tc.band]),
        0.0f);
  }
}

TEST(TempoPeriodicity, EmptyAndSilentWindowsGiveZeroEverywhere) {
  const Records empty;
  const Records silent(1034);
  for (const Records* h : {&empty, &silent}) {
    SCOPED_TRACE(h->size());
    const std::size_t s = recent_window_start(h->size());
    EXPECT_EQ(band_means(*h, s), (std::array<float, 4>{}));
    TempoCorrelator c;
    fill_correlator(c, *h, s);
    std::array<float, tempo_count> scores;
    scores.fill(7.0f);
    score_tempo_range(c, *h, h->size(), s, scores);
    for (float score : scores) ASSERT_EQ(score, 0.0f);
    for (float lag : {1.0f, 2.5f, 43.066406f, 93.963074f}) {
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(fractional_lag_correlation(c, k, lag), 0.0f);
        EXPECT_EQ(band_lag_correlation(*h, k, lag, s, 0.0f), 0.0f);
      }
      const PulseAndRegularity pr = pulse_and_regularity(*h, h->size(), lag, s);
      EXPECT_EQ(pr.pulse, 0.0f);
      EXPECT_EQ(pr.regularity, 0.0f);
    }
    const TempoCandidate cand = evaluate_tempo(*h, scores, 120.0f);
    EXPECT_EQ(cand.score, 0.0f);
    EXPECT_EQ(cand.band_correlations, (std::array<float, 4>{}));
    const TempoSupport support = evaluate_tempo_support(*h, h->size(), 120.0f);
    EXPECT_EQ(support.score, 0.0f);
    EXPECT_EQ(support.pulse, 0.0f);
    EXPECT_EQ(support.regularity, 0.0f);
    EXPECT_EQ(support.band_correlations, (std::array<float, 4>{}));
    EXPECT_EQ(estimate_beat_phase(*h, h->size(), 120.0f, 0.017414965f, 0.321f), 0.321f);
  }
}

// Correlations need ceil(L) + 8 records and a lag of at least 1 hop; pulse and regularity
// need ceil(L) + 4 records and a lag of at least 2 hops.
TEST(TempoPeriodicity, LagsTooLongForTheWindowOrBelowTheMinimumGiveZero) {
  constexpr std::size_t n = 100;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::size_t window;
    float lag;
    bool correlates;
    bool pulses;
  };
  const Case cases[] = {
      {17, 10.0f, false, true},   {18, 10.0f, true, true},   {18, 9.5f, true, true},
      {13, 10.0f, false, false},  {14, 10.0f, false, true},  {14, 9.2f, false, true},
      {60, 0.999f, false, false}, {60, 1.0f, true, false},   {60, 1.999f, true, false},
      {60, 2.0f, true, true},     {60, -3.0f, false, false}, {60, nan, false, false},
  };
  TempoCorrelator c;
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << "window " << tc.window << " lag " << tc.lag);
    const std::size_t s = n - tc.window;
    // The low band pulses with the lag's period from the window start; the mid band is a
    // slow sine, which correlates at short lags.
    Records h(n);
    const long period = std::isnan(tc.lag) ? 10 : std::max(1L, std::lround(tc.lag));
    for (std::size_t i = s; i < n; i += static_cast<std::size_t>(period)) h[i].low = 1.0f;
    for (std::size_t i = s; i < n; ++i) {
      h[i].mid = 0.5f + 0.5f * std::sin(6.2831855f * static_cast<float>(i - s) / 20.0f);
    }
    fill_correlator(c, h, s);
    const float fft = std::fmax(fractional_lag_correlation(c, 0, tc.lag),
                                fractional_lag_correlation(c, 1, tc.lag));
    const std::array<float, 4> means = band_means(h, s);
    const float direct = std::fmax(band_lag_correlation(h, 0, tc.lag, s, means[0]),
                                   band_lag_correlation(h, 1, tc.lag, s, means[1]));
    const PulseAndRegularity pr = pulse_and_regularity(h, n, tc.lag, s);
    EXPECT_EQ(fft > 0.0f, tc.correlates);
    EXPECT_EQ(direct > 0.0f, tc.correlates);
    EXPECT_EQ(pr.pulse > 0.0f, tc.pulses);
  }
}

// Beats every 2 hops over the first half of a 1034-record window only: 256 beats fit into
// that half, so a cap at 256 finds every examined beat a hit.
TEST(TempoPeriodicity, RegularityExaminesAtMost256Beats) {
  struct Case {
    std::size_t active_records;
    float regularity;
  };
  // Beats at 0, 2, ..., 510: with onsets below 400 the beats up to 400 (201 of them) hit.
  const Case cases[] = {{520, 1.0f}, {400, 201.0f / 256.0f}};
  for (const Case& tc : cases) {
    Records h(1034);
    for (std::size_t i = 0; i < tc.active_records; i += 2) h[i] = level(1.0f);
    const PulseAndRegularity pr = pulse_and_regularity(h, h.size(), 2.0f, 0);
    EXPECT_GT(pr.pulse, 0.999f);
    EXPECT_NEAR(pr.regularity, tc.regularity, 1.5f / 256.0f);
  }
  // A weighted sum below 0.08 is no hit; one at 0.08 is.
  for (float u : {0.079f, 0.08f}) {
    Records h(200);
    for (std::size_t i = 0; i < h.size(); i += 20) h[i] = level(u);
    EXPECT_EQ(pulse_and_regularity(h, h.size(), 20.0f, 0).regularity, u >= 0.08f ? 1.0f : 0.0f);
  }
}

// A click every L hops starting at record p: the phase is the click's absolute hop, plus the
// half frame and the offset, modulo the period; only the recent window counts.
TEST(TempoPeriodicity, BeatPhaseFindsTheClicksOfTheRecentWindow) {
  struct Case {
    float bpm;
    std::size_t n;
    uint64_t hops_before;  // hops pushed before the oldest record
    float first;           // window record of the first click
  };
  const Case cases[] = {{120.0f, 517, 0, 10.0f},
                        {120.0f, 517, 0, 42.0f},  // wraps past the period
                        {120.0f, 400, 12345, 3.3f},
                        {97.0f, 517, 7, 20.0f},
                        {180.0f, 1034, 100, 8.0f}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.bpm << " BPM from record " << tc.first);
    const float lag = beat_lag(tc.bpm);
    const std::size_t s = recent_window_start(tc.n);
    Records h = click_train(tc.n, lag, static_cast<float>(s) + tc.first);
    // The older half of a long history has clicks half a beat away; they must not count.
    if (s > 0) {
      const Records off = click_train(s, lag, 0.5f * lag);
      std::copy(off.begin(), off.end(), h.begin());
    }
    const uint64_t hop_count = tc.hops_before + tc.n;
    const float period = 60.0f / tc.bpm;
    const float offset = 0.017414965f;
    const float phase = estimate_beat_phase(h, hop_count, tc.bpm, offset, -1.0f);
    const double click_hop = static_cast<double>(tc.hops_before + s) + tc.first;
    const float expected = static_cast<float>(
        std::fmod(click_hop * hop_secs + half_frame_secs + offset, static_cast<double>(period)));
    EXPECT_GE(phase, 0.0f);
    EXPECT_LT(phase, period);
    EXPECT_LT(circular_distance(phase, expected, period), 0.5f * hop_secs);
  }
}

TEST(TempoPeriodicity, EvaluateTempoInterpolatesTheSweepScoresWithinTheRange) {
  std::array<float, tempo_count> scores;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    scores[i] = 0.002f * static_cast<float>(i) + 0.3f * static_cast<float>(i % 3);
  }
  const Records h = click_train(600, beat_lag(100.0f), 4.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float bpm;
    float evaluated;
    float score;
  };
  const Case cases[] = {{127.5f, 127.5f, 0.5f * (scores[72] + scores[73])},
                        {127.0f, 127.0f, scores[72]},
                        {127.25f, 127.25f, 0.75f * scores[72] + 0.25f * scores[73]},
                        {40.0f, 55.0f, scores[0]},
                        {300.0f, 210.0f, scores[155]},
                        {nan, 55.0f, scores[0]}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.bpm);
    const TempoCandidate cand = evaluate_tempo(h, scores, tc.bpm);
    EXPECT_EQ(cand.bpm, tc.evaluated);
    EXPECT_NEAR(cand.score, tc.score, 1e-6f);
    EXPECT_EQ(cand.band_correlations, evaluate_tempo(h, scores, tc.evaluated).band_correlations);
  }
}

// The newest 517 of 1034 records click at one period, the older ones at another: the
// candidate sees the newest, the long-window support both.
TEST(TempoPeriodicity, CandidateUsesTheRecentWindowAndSupportTheWholeHistory) {
  Records h = impulse_train(1034, 40, 0, 517);
  const Records older = impulse_train(517, 27, 0);
  std::copy(older.begin(), older.end(), h.begin());
  const float bpm_40 = 60.0f / (40.0f * hop_secs);
  const float bpm_27 = 60.0f / (27.0f * hop_secs);
  const std::array<float, tempo_count> scores{};
  EXPECT_GT(evaluate_tempo(h, scores, bpm_40).band_correlations[0], 0.95f);
  EXPECT_LT(evaluate_tempo(h, scores, bpm_27).band_correlations[0], 0.2f);
  const TempoSupport at_40 = evaluate_tempo_support(h, h.size(), bpm_40);
  const TempoSupport at_27 = evaluate_tempo_support(h, h.size(), bpm_27);
  for (const TempoSupport& support : {at_40, at_27}) {
    EXPECT_GT(support.band_correlations[0], 0.2f);
    EXPECT_LT(support.band_correlations[0], 0.8f);
    EXPECT_GT(support.regularity, 0.3f);
    EXPECT_LT(support.regularity, 0.8f);
  }
}

TEST(TempoPeriodicity, SweepPeaksAtTheTempoOfAClickTrain) {
  TempoCorrelator c;
  for (float bpm : {120.0f, 150.0f, 90.0f, 70.0f, 200.0f}) {
    SCOPED_TRACE(bpm);
    const Records h = click_train(1034, beat_lag(bpm), 6.0f);
    const std::size_t s = recent_window_start(h.size());
    fill_correlator(c, h, s);
    std::array<float, tempo_count> scores{};
    score_tempo_range(c, h, h.size() + 50, s, scores);
    std::size_t best = 0;
    for (std::size_t i = 1; i < scores.size(); ++i) {
      if (scores[i] >= scores[best]) best = i;
    }
    const float best_bpm = static_cast<float>(best + min_tempo_bpm);
    EXPECT_NEAR(best_bpm, bpm, 0.01f * bpm);
    EXPECT_GT(scores[best], 0.7f);
    const TempoSupport support = evaluate_tempo_support(h, h.size() + 50, bpm);
    EXPECT_GT(support.pulse, 0.9f);
    EXPECT_EQ(support.regularity, 1.0f);
    EXPECT_GT(support.score, 0.7f);
  }
}

// Each score weighs the correlations at the beat lag (0.78) and twice it (0.22) by band, with
// pulse and regularity at the beat lag, under the prior; the long-window support the same
// from the direct correlations over the whole history.
TEST(TempoPeriodicity, ScoresCombineTheMeasuresOfEachTempo) {
  const Records h = structured_signal(800, 11);
  const uint64_t hop_count = 5000;
  const std::size_t s = recent_window_start(h.size());
  TempoCorrelator c;
  fill_correlator(c, h, s);
  std::array<float, tempo_count> scores{};
  score_tempo_range(c, h, hop_count, s, scores);
  const std::array<float, 4> weights = {0.36f, 0.29f, 0.18f, 0.17f};
  const std::array<float, 4> all_means = band_means(h, 0);
  for (int bpm : {55, 74, 111, 163, 210}) {
    SCOPED_TRACE(bpm);
    const float lag = beat_lag(static_cast<float>(bpm));
    float ac = 0.0f;
    float support_ac = 0.0f;
    for (std::size_t k = 0; k < 4; ++k) {
      ac += weights[k] * (0.78f * fractional_lag_correlation(c, k, lag) +
                          0.22f * fractional_lag_correlation(c, k, 2.0f * lag));
      support_ac += weights[k] * (0.78f * band_lag_correlation(h, k, lag, 0, all_means[k]) +
                                  0.22f * band_lag_correlation(h, k, 2.0f * lag, 0, all_means[k]));
    }
    const PulseAndRegularity pr = pulse_and_regularity(h, hop_count, lag, s);
    EXPECT_NEAR(scores[bpm - min_tempo_bpm],
                tempo_score(ac, pr.pulse, pr.regularity, static_cast<float>(bpm)), 1e-5f);
    const PulseAndRegularity whole = pulse_and_regularity(h, hop_count, lag, 0);
    const TempoSupport support = evaluate_tempo_support(h, hop_count, static_cast<float>(bpm));
    EXPECT_EQ(support.pulse, whole.pulse);
    EXPECT_EQ(support.regularity, whole.regularity);
    EXPECT_NEAR(support.score,
                tempo_score(support_ac, whole.pulse, whole.regularity, static_cast<float>(bpm)),
                1e-5f);
  }
}

TEST(TempoPeriodicityDeathTest, AWindowLongerThan517RecordsStopsTheProgram) {
  TempoCorrelator c;
  const Records h(600);
  fill_correlator(c, h, 600 - 517);  // the longest window is fine
  EXPECT_DEATH(fill_correlator(c, h, 600 - 518),
               "assertion failed: n <= self\\.correlations\\[0\\]\\.len\\(\\)");
}

}  // namespace
}  // namespace quorvane::audio::tempo_correlation
