/*
 * Exercises the live audio analyser: how blocks are cut into hops, what level, bands and gain
 * read, when onsets are picked and how drum hits are rated. Signals are built piece by piece with
 * `append` and go either straight to `analyze_live_audio_block` or through `HopByHop`, which feeds
 * one hop's worth at a time. `Picker` skips the audio and hands invented hop strengths to
 * `pick_live_onset`. Both collectors depend on `newly_decided`, which sees only the newest onset
 * and so has to run after each hop. Random signals come from fixed seeds, so a failure can be
 * repeated.
 */
#include "audio/analysis/live_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "audio/allocation_count.h"

namespace quorvane::audio::analysis {
namespace {

using Signal = std::vector<float>;
// The analyser is created without being told a rate, so every time and frequency in these tests is
// in terms of this one. It is a double so that `i / rate` is not an integer division.
constexpr double rate = 44100.0;

// Rounds to the nearest sample, so short pieces add up: 0.002 s is 88.2 samples, taken as 88, and
// 0.248 s is 10936.8, taken as 10937, together exactly the 11025 samples of 0.25 s. Truncating
// would lose one sample per click period.
std::size_t samples_of(double secs) {
  return static_cast<std::size_t>(std::lround(secs * rate));
}

// Appends `secs` of f(t), t in seconds from the start of the piece.
template <typename F>
void append(Signal& signal, double secs, F f) {
  // The time passed to f restarts at 0 with each piece, so a tone does not continue the phase of
  // the piece before it.
  const std::size_t n = samples_of(secs);
  for (std::size_t i = 0; i < n; ++i) signal.push_back(static_cast<float>(f(i / rate)));
}
void append_silence(Signal& signal, double secs) {
  append(signal, secs, [](double) { return 0.0; });
}

// The onset that the last analysis added to `recent_onsets`, if any; `seen` is the index of
// the newest one already taken.
const LiveOnset* newly_decided(const LiveAudioAnalyzer& analyzer, const LiveOnset* seen) {
  const auto& recent = analyzer.recent_onsets;
  // An onset is recognised by its hop index. Only the newest entry is compared, so if two were
  // decided between calls, the earlier one would be missed.
  if (recent.empty() || (seen != nullptr && recent.back().index == seen->index)) return nullptr;
  return &recent.back();
}

// Keeps the hop an onset lies at (`onset.index`) apart from the hop at which it became known, so
// that the delay of the decision can be checked.
struct DecidedOnset {
  LiveOnset onset;
  std::uint64_t decided_at_hop;
};

// Feeds a signal one hop at a time (after the first frame) and keeps every onset with the
// hop whose analysis decided it.
struct HopByHop {
  LiveAudioAnalyzer analyzer = create_live_audio_analyzer();
  std::vector<DecidedOnset> onsets;

  void feed(const Signal& signal) {
    // A block of at most one hop length completes at most one hop, which is what lets
    // `newly_decided` catch every onset. The first three full blocks complete none, as a frame is
    // four hops long.
    for (std::size_t at = 0; at < signal.size(); at += live_hop_length) {
      const std::size_t n = std::min(live_hop_length, signal.size() - at);
      analyze_live_audio_block(analyzer, std::span(signal).subspan(at, n));
      if (const LiveOnset* o =
              newly_decided(analyzer, onsets.empty() ? nullptr : &onsets.back().onset)) {
        // The onset is copied because the pointer leads into the analyser's own list, which later
        // hops change. `hops_analysed` is a count, so the hop just analysed has that number less
        // one.
        onsets.push_back({*o, analyzer.hops_analysed - 1});
      }
    }
  }
};

// The hop frames that contain sample `at`.
bool frame_holds(std::uint64_t hop, std::size_t at) {
  // Frames overlap, so several hops hold the same sample. Sample 22050 lies in hops 40 to 43: hop
  // 40 covers 20480 to 22527 and hop 43 starts at 22016. An onset at any of them is accepted.
  return hop * live_hop_length <= at && at < hop * live_hop_length + live_frame_length;
}

TEST(LiveBlockIntake, HopsAreCutEvery512SamplesOverFramesOf2048) {
  LiveAudioAnalyzer analyzer = create_live_audio_analyzer();
  EXPECT_FALSE(analyze_live_audio_block(analyzer, {}));
  const Signal block(2047, 0.25f);
  EXPECT_FALSE(analyze_live_audio_block(analyzer, block));
  EXPECT_EQ(analyzer.hops_analysed, 0u);
  // One sample short of a frame: everything waits. The next sample completes hop 0, which drops
  // only its first 512 samples and leaves 2048 - 512 = 1536 for the next frame.
  EXPECT_EQ(analyzer.pending.size(), 2047u);
  const float one = 0.25f;
  EXPECT_TRUE(analyze_live_audio_block(analyzer, std::span(&one, 1)));
  EXPECT_EQ(analyzer.hops_analysed, 1u);
  EXPECT_EQ(analyzer.pending.size(), 1536u);

  // One large block has to yield all its hops at once: for k = 7 it holds 2048 + 3584 = 5632
  // samples, giving 8 hops, the last numbered 7, and the same 1536 samples left over.
  for (std::size_t k : {0u, 1u, 7u, 100u}) {
    LiveAudioAnalyzer fresh = create_live_audio_analyzer();
    EXPECT_TRUE(analyze_live_audio_block(fresh, Signal(2048 + 512 * k, 0.1f))) << k;
    EXPECT_EQ(fresh.hops_analysed, k + 1) << k;
    EXPECT_EQ(fresh.pending.size(), 1536u) << k;
    // The tempo tracker receives one record per hop and counts in step.
    EXPECT_EQ(fresh.tempo.hop_count, k + 1) << k;
    EXPECT_EQ(fresh.tempo.onset_history.size(), k + 1) << k;
    EXPECT_EQ(fresh.tempo.last_signal_hop, k) << k;
    EXPECT_EQ(fresh.tempo.phase_offset_secs, 0.017414965f) << k;
  }
}

TEST(LiveBlockIntake, OnsetSignalsAverageFixedGroupsOfDetailedBands) {
  const LiveAudioAnalyzer analyzer = create_live_audio_analyzer();
  // Both ends are included.
  const auto range = [](std::uint8_t first, std::uint8_t last) {
    std::vector<std::uint8_t> bands;
    for (std::uint8_t j = first; j <= last; ++j) bands.push_back(j);
    return bands;
  };
  // Neighbouring groups share two bands: 9 and 10 count as low and mid, 21 and 22 as mid and high.
  // Bands 30 and 31 belong to no group.
  EXPECT_EQ(analyzer.low_bands, range(0, 10));
  EXPECT_EQ(analyzer.mid_bands, range(9, 22));
  EXPECT_EQ(analyzer.high_bands, range(21, 29));
  EXPECT_EQ(analyzer.detailed_band_edges_hz, log_band_edges(32));
}

TEST(LiveBlockIntake, HopsAllocateNothingOnceTheIntakeHoldsTheBlocks) {
  if (!testing::allocation_count_available()) GTEST_SKIP() << "needs the AddressSanitizer build";
  Signal signal;
  append_silence(signal, 0.2);
  // Clicks, so that onsets are picked and recorded, for long enough that tempo passes run.
  for (int i = 0; i < 14; ++i) {
    append(signal, 0.002, [](double) { return 0.8; });
    append(signal, 0.248, [](double t) { return 0.2 * std::sin(2 * std::numbers::pi * 300 * t); });
  }
  LiveAudioAnalyzer analyzer = create_live_audio_analyzer();
  // Counting starts only after the signal and the analyser exist, so their own allocations are
  // left out and only the analysis loop is measured.
  testing::AllocationCount allocations;
  // 441 does not divide the hop length, so the amount left pending varies from block to block. The
  // signal has 163170 samples, which makes 370 blocks and 315 hops.
  for (std::size_t at = 0; at + 441 <= signal.size(); at += 441) {
    analyze_live_audio_block(analyzer, std::span(signal).subspan(at, 441));
  }
  EXPECT_EQ(allocations.count(), 0u);
  EXPECT_GE(analyzer.recent_onsets.size(), 4u);
  EXPECT_GT(analyzer.hops_analysed, 300u);
}

TEST(LiveBlockIntake, HowBlocksArriveDoesNotChangeTheAnalysis) {
  Signal signal;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> noise(-0.5, 0.5);
  append(signal, 0.3, [](double t) { return 0.4 * std::sin(2 * std::numbers::pi * 220 * t); });
  append(signal, 0.05, [&](double) { return noise(rng); });
  append_silence(signal, 0.2);
  append(signal, 0.4, [](double t) { return 0.3 * std::sin(2 * std::numbers::pi * 3000 * t); });

  LiveAudioAnalyzer whole = create_live_audio_analyzer();
  analyze_live_audio_block(whole, signal);
  LiveAudioAnalyzer pieces = create_live_audio_analyzer();
  // The same 41895 samples arrive here as 95 blocks instead of one. The comparisons below are
  // exact, floats included, because both runs must do the same arithmetic on the same frames.
  for (std::size_t at = 0; at < signal.size(); at += 441) {
    analyze_live_audio_block(
        pieces, std::span(signal).subspan(at, std::min<std::size_t>(441, signal.size() - at)));
  }
  EXPECT_EQ(pieces.hops_analysed, whole.hops_analysed);
  EXPECT_EQ(pieces.pending, whole.pending);
  EXPECT_EQ(pieces.bands, whole.bands);
  EXPECT_EQ(pieces.detailed_bands, whole.detailed_bands);
  EXPECT_EQ(pieces.level, whole.level);
  EXPECT_EQ(pieces.peak, whole.peak);
  ASSERT_EQ(pieces.recent_onsets.size(), whole.recent_onsets.size());
  for (std::size_t i = 0; i < whole.recent_onsets.size(); ++i) {
    EXPECT_EQ(pieces.recent_onsets[i].index, whole.recent_onsets[i].index);
    EXPECT_EQ(pieces.recent_onsets[i].strength, whole.recent_onsets[i].strength);
  }
  EXPECT_TRUE(std::ranges::equal(pieces.tempo.onset_history, whole.tempo.onset_history));
  // Detailed bands 1, 2 and 4 hold no bin, so they read 0 even after noise.
  for (std::size_t j : {1u, 2u, 4u}) EXPECT_EQ(whole.detailed_bands[j], 0.0f) << "band " << j;
}

TEST(LiveBlockOutputs, SilenceReadsZeroAndHasNoSignal) {
  HopByHop run;
  Signal silence;
  append_silence(silence, 1.0);
  run.feed(silence);
  EXPECT_GT(run.analyzer.hops_analysed, 80u);
  // Exact zeros also show that the automatic gain does not divide by a zero peak: a NaN would fail
  // these comparisons.
  EXPECT_EQ(run.analyzer.level, 0.0f);
  EXPECT_EQ(run.analyzer.peak, 0.0f);
  for (float b : run.analyzer.bands) EXPECT_EQ(b, 0.0f);
  for (float b : run.analyzer.detailed_bands) EXPECT_EQ(b, 0.0f);
  EXPECT_TRUE(run.onsets.empty());
  EXPECT_FALSE(run.analyzer.tempo.last_signal_hop.has_value());
  EXPECT_FALSE(run.analyzer.tempo.last_active_hop.has_value());
  for (const auto& record : run.analyzer.tempo.onset_history) EXPECT_FALSE(record.active);
}

TEST(LiveBlockOutputs, AutomaticGainFollowsTheLoudnessAndHalvesIn3Seconds) {
  // 5 cycles in every hop: each hop's samples are the same, so the level is exactly steady.
  Signal period;
  for (std::size_t n = 0; n < live_hop_length; ++n) {
    period.push_back(static_cast<float>(std::sin(2 * std::numbers::pi * 5.0 * n / 512.0)));
  }
  const auto tone = [&](float amplitude, std::size_t hops) {
    Signal s;
    for (std::size_t h = 0; h < hops; ++h) {
      for (float v : period) s.push_back(amplitude * v);
    }
    return s;
  };
  LiveAudioAnalyzer analyzer = create_live_audio_analyzer();
  // The first frame takes four hops of samples, so 172 hops of tone complete 172 - 3 = 169 hops.
  analyze_live_audio_block(analyzer, tone(0.5f, 172));  // hops 0 to 168
  EXPECT_EQ(analyzer.level, 1.0f);
  EXPECT_EQ(analyzer.bands[3], 1.0f);  // 430.7 Hz
  EXPECT_NEAR(analyzer.peak, 0.5f, 1e-6);
  // Hop 171 has only its first quarter in the loud part, and its level still reads 1. Hop 172 is
  // the first with quiet samples alone, so the loop below starts exactly at the change.
  analyze_live_audio_block(analyzer, tone(0.25f, 3));  // hops 169 to 171 still start loud
  ASSERT_EQ(analyzer.hops_analysed, 172u);
  EXPECT_EQ(analyzer.level, 1.0f);

  // Half the amplitude from hop 172 on: the level drops to half and climbs back as the peak
  // decays by `gain_decay` a hop, reaching 1 again after 3 s (258.4 hops).
  const double d = analyzer.gain_decay;
  for (std::size_t n = 0; n <= 260; ++n) {
    analyze_live_audio_block(analyzer, tone(0.25f, 1));
    // By step n the peak has decayed n + 1 times, from 0.5 to 0.5 * d^(n+1), and the level is 0.25
    // over that. It starts just above 0.5, is about 0.999 at n = 257, and from n = 258 the peak
    // would fall below the tone itself, so the level stays at 1.
    const double expected = std::min(0.5 / std::pow(d, static_cast<double>(n + 1)), 1.0);
    ASSERT_NEAR(analyzer.level, expected, 2e-4) << "hop " << n << " after the change";
  }
  EXPECT_EQ(analyzer.level, 1.0f);
}

TEST(LiveBlockOnsets, EachClickIsOneOnsetDecidedThreeHopsLater) {
  Signal signal;
  append_silence(signal, 0.5);
  std::vector<std::size_t> clicks;
  for (int i = 0; i < 10; ++i) {
    clicks.push_back(signal.size());
    append(signal, 0.002, [](double) { return 0.8; });
    append_silence(signal, 0.248);
  }
  HopByHop run;
  run.feed(signal);
  // Counted in `run.onsets`, since the analyser itself keeps only the latest `kept_recent_onsets`.
  ASSERT_EQ(run.onsets.size(), clicks.size());
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    const DecidedOnset& o = run.onsets[i];
    EXPECT_TRUE(frame_holds(o.onset.index, clicks[i])) << "click " << i;
    // An onset is confirmed only once the three hops after it are known, so the silence after the
    // last click is needed for that click to be reported.
    EXPECT_EQ(o.decided_at_hop, o.onset.index + 3) << "click " << i;
    EXPECT_GT(o.onset.strength, 0.0f);
  }
  // Strengths are relative to earlier onsets, so the first one reads 1 however loud it is.
  EXPECT_EQ(run.onsets.front().onset.strength, 1.0f);
  EXPECT_EQ(run.analyzer.recent_onsets.size(), kept_recent_onsets);
  EXPECT_EQ(run.analyzer.recent_onsets.back().index, run.onsets.back().onset.index);
}

TEST(LiveBlockOnsets, ASteadyToneHasNoOnsetAfterItsAttack) {
  Signal signal;
  append_silence(signal, 0.2);
  const std::size_t attack = signal.size();
  append(signal, 3.0, [](double t) { return 0.5 * std::sin(2 * std::numbers::pi * 440 * t); });
  HopByHop run;
  run.feed(signal);
  // The attack may or may not be picked; what counts is that nothing is picked later, while the
  // tone holds.
  ASSERT_LE(run.onsets.size(), 1u);
  for (const DecidedOnset& o : run.onsets) EXPECT_TRUE(frame_holds(o.onset.index, attack));
}

TEST(LiveBlockOnsets, DrumHitsAreRatedByTheirSpectrum) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
  std::vector<std::pair<double, double>> partials;  // noise from 5.5 to 16 kHz
  for (int k = 0; k < 200; ++k) partials.emplace_back(5500.0 + k * 52.5, phase(rng));

  struct Case {
    const char* name;
    std::function<double(double)> hit;
    bool kick;
  };
  const std::vector<Case> cases = {
      {"60 Hz kick",
       [](double t) { return 0.9 * std::sin(2 * std::numbers::pi * 60 * t) * std::exp(-t / 0.1); },
       true},
      {"hi-hat noise",
       [&](double t) {
         double v = 0;
         for (const auto& [f, p] : partials) v += std::sin(2 * std::numbers::pi * f * t + p);
         // 200 sines of random phase add up to an RMS of about 10, so the factor 0.06 starts the
         // hit near 0.6 RMS.
         return 0.06 * v * std::exp(-t / 0.03);
       },
       false},
  };
  for (const Case& c : cases) {
    Signal signal;
    append_silence(signal, 0.3);
    append(signal, 0.4, c.hit);
    append_silence(signal, 0.3);
    HopByHop run;
    run.feed(signal);
    ASSERT_FALSE(run.onsets.empty()) << c.name;
    const LiveOnset& first = run.onsets.front().onset;
    EXPECT_EQ(first.strength, 1.0f) << c.name;
    if (c.kick) {
      EXPECT_GT(first.kick_strength, 0.12f) << c.name;
    } else {
      EXPECT_GT(first.hihat_strength, 0.12f) << c.name;
    }
    // Later onsets in the decay of a hit are tolerated, but none may be rated as the wrong drum.
    // For the hi-hat only the kick is ruled out; its snare strength is not checked.
    for (const DecidedOnset& o : run.onsets) {
      if (c.kick) {
        EXPECT_EQ(o.onset.snare_strength, 0.0f) << c.name;
        EXPECT_EQ(o.onset.hihat_strength, 0.0f) << c.name;
      } else {
        EXPECT_EQ(o.onset.kick_strength, 0.0f) << c.name;
      }
    }
  }
}

// The picker on hand-made hop snapshots, one pushed per hop as the block does.
struct Picker {
  LiveAudioAnalyzer analyzer = create_live_audio_analyzer();
  std::uint64_t hop = 0;
  std::vector<LiveOnset> onsets;

  void push(float strength, std::array<float, detailed_band_count> raw = {}) {
    analyzer.snapshots.push_back({raw, {}, strength});
    // The snapshot has to be in place before the call, and `hop` is the number of that snapshot.
    // An onset reported here therefore lies three hops earlier.
    pick_live_onset(analyzer, hop++);
    if (const LiveOnset* o = newly_decided(analyzer, onsets.empty() ? nullptr : &onsets.back())) {
      onsets.push_back(*o);
    }
  }
};

TEST(LiveBlockOnsets, PickerTakesLocalMaximaAboveTheMedianThreshold) {
  struct Case {
    const char* name;
    std::vector<float> strengths;
    std::vector<std::uint64_t> onset_hops;
  };
  // Each list runs at least three hops past its last expected onset, or that onset would never be
  // decided. In the upper median case the sorted values are 0, 0, 0, 0, 0.2, 0.2, 0.2, 0.3: the
  // upper median 0.2 gives a threshold of 0.31, which 0.3 misses and 0.32 passes. The lower median
  // 0 would give 0.01 and let both through.
  const std::vector<Case> cases = {
      {"the earliest onset is hop 0", {0.5f, 0, 0, 0, 0}, {0}},
      {"equal maxima 2 hops apart", {0, 0, 0, 0, 0.5f, 0, 0.5f, 0, 0, 0, 0}, {4}},
      {"equal maxima 3 hops apart", {0, 0, 0, 0, 0.5f, 0, 0, 0.5f, 0, 0, 0}, {4, 7}},
      {"a larger value 3 hops later wins", {0, 0, 0, 0, 0.5f, 0, 0, 0.6f, 0, 0, 0}, {7}},
      {"a larger value 4 hops later does not", {0, 0, 0, 0, 0.5f, 0, 0, 0, 0.6f, 0, 0, 0}, {4, 8}},
      {"the upper median of an even count", {0, 0, 0, 0.2f, 0.3f, 0.2f, 0.2f, 0}, {}},
      {"above the upper median's threshold", {0, 0, 0, 0.2f, 0.32f, 0.2f, 0.2f, 0}, {4}},
      {"not above 1.5 x median + 0.01", {0.3f, 0.3f, 0.3f, 0.3f, 0.46f, 0.3f, 0.3f, 0.3f}, {}},
      {"just above it", {0.3f, 0.3f, 0.3f, 0.3f, 0.47f, 0.3f, 0.3f, 0.3f}, {4}},
      {"too weak without signal", {0, 0, 0, 0, 0.005f, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    Picker picker;
    for (float s : c.strengths) picker.push(s);
    std::vector<std::uint64_t> hops;
    for (const LiveOnset& o : picker.onsets) hops.push_back(o.index);
    EXPECT_EQ(hops, c.onset_hops) << c.name;
    if (!picker.onsets.empty()) {
      EXPECT_EQ(picker.onsets.front().strength, 1.0f) << c.name;
    }
  }
}

TEST(LiveBlockOnsets, DrumStrengthsFollowTheEnergyShares) {
  // Energy in one detailed band: 5 is 59.8-74.4 Hz (kick), 22 is 2470-3075 Hz (mostly crack,
  // a little body: snare), 28 is 9186-11432 Hz (hat).
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, float>> energy;
    float kick, snare, hihat;
  };
  // All energy sits in one band, so one drum gets the whole share and its strength equals the
  // onset's, which is 1. With band 0 alone there is still an onset, but no drum is credited.
  const std::vector<Case> cases = {
      {"kick band", {{5, 1.0f}}, 1, 0, 0},
      {"snare band", {{22, 1.0f}}, 0, 1, 0},
      {"hat band", {{28, 1.0f}}, 0, 0, 1},
      {"below 20 Hz nothing", {{0, 1.0f}}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::array<float, detailed_band_count> raw{};
    for (const auto& [band, value] : c.energy) raw[band] = value;
    Picker picker;
    // The same energies go with every hop, so the result does not depend on which hop's bands are
    // read. The peak at hop 3 is decided by the last push, hop 6.
    for (float s : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}) picker.push(s, raw);
    ASSERT_EQ(picker.onsets.size(), 1u) << c.name;
    EXPECT_NEAR(picker.onsets[0].kick_strength, c.kick, 1e-6) << c.name;
    EXPECT_NEAR(picker.onsets[0].snare_strength, c.snare, 1e-6) << c.name;
    EXPECT_NEAR(picker.onsets[0].hihat_strength, c.hihat, 1e-6) << c.name;
  }

  // A weaker second kick: its strength is its excess over the first one's, and a drum
  // strength below 0.12 reads 0.
  for (const auto& [second, expected] : {std::pair{0.208f, 0.2f}, std::pair{0.109f, 0.0f}}) {
    std::array<float, detailed_band_count> raw{};
    raw[5] = 1.0f;
    Picker picker;
    picker.push(1.0f, raw);
    // The zeros keep the median at 0, so the threshold at hop 15 is 0.01 and both second values
    // pass it.
    for (int i = 0; i < 14; ++i) picker.push(0.0f, raw);
    picker.push(second, raw);
    for (int i = 0; i < 3; ++i) picker.push(0.0f, raw);
    ASSERT_EQ(picker.onsets.size(), 2u) << second;
    // With a threshold of 0.01 the first onset exceeds it by 0.99. The second exceeds it by 0.198
    // or 0.099, giving 0.2 or 0.1. The 0.1 stays as the onset's strength, but as a kick strength
    // it is below 0.12 and reads 0.
    EXPECT_NEAR(picker.onsets[1].strength, (second - 0.01f) / 0.99f, 1e-6) << second;
    EXPECT_NEAR(picker.onsets[1].kick_strength, expected, 1e-6) << second;
  }
}

}  // namespace
}  // namespace quorvane::audio::analysis
