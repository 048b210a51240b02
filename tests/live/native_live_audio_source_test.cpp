// Audio source levels, onset hit values, beat grids and new hits over hand-made analysis
// frames.
#include "live/native_live_audio_source.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane::live {
namespace {

using renderer::AudioFeature;
using renderer::AudioSource;
using renderer::DrumHitSource;
using renderer::TempoMode;

AudioSource source_of(AudioFeature feature, double decay = 0) {
  AudioSource s;
  s.feature = feature;
  s.envelope = {0, decay, 1, 0};
  return s;
}

// `count` edges 20 Hz apart from 0 Hz.
std::vector<float> edges(std::size_t count) {
  std::vector<float> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<float>(20 * i));
  return out;
}

records::LiveOnset onset(std::uint64_t index, float age, float strength) {
  records::LiveOnset o;
  o.index = index;
  o.ageSecs = age;
  o.strength = strength;
  return o;
}

TEST(AudioSourceLevel, BandRangeOrdersItsWindowAndNeedsExactly33Edges) {
  records::LiveAudioFrame frame;
  frame.detailedBandEdgesHz = edges(33);
  for (std::size_t i = 0; i < 32; ++i) frame.detailedBands[i] = 0.01f * static_cast<float>(i);
  AudioSource s = source_of(AudioFeature::bandRange);
  s.bandLowHz = 200;
  s.bandHighHz = 500;
  const double forward = evaluate_audio_source(s, frame);
  // 200..500 Hz covers bands 10 to 24 in full: their mean.
  EXPECT_NEAR(forward, 0.17, 1e-6);
  s.bandLowHz = 500;
  s.bandHighHz = 200;
  EXPECT_DOUBLE_EQ(evaluate_audio_source(s, frame), forward);
  // A window partly over a band weighs it by the overlap: 210..250 is half of band 10 and all
  // of 11 (weights 10, 20) and half of band 12 (10).
  s.bandLowHz = 210;
  s.bandHighHz = 250;
  EXPECT_NEAR(evaluate_audio_source(s, frame), (0.10 * 10 + 0.11 * 20 + 0.12 * 10) / 40, 1e-6);
  for (std::size_t count : {32u, 34u}) {
    frame.detailedBandEdgesHz = edges(count);
    EXPECT_EQ(evaluate_audio_source(s, frame), 0.0) << count << " edges";
  }
}

TEST(AudioSourceLevel, CustomDrumHitsUseTheirBandWindowAndTheFloor) {
  const std::vector<float> e = edges(33);
  records::LiveOnset o = onset(1, 0, 1);
  for (std::size_t i = 0; i < 32; ++i) o.detailedBands[i] = 0.1f * static_cast<float>(i);
  AudioSource s = source_of(AudioFeature::drum);
  s.drumHitSource = DrumHitSource::custom;
  // 60..160 Hz: bands 3 to 7, mean 0.5.
  EXPECT_NEAR(onset_hit_value(s, e, o), 0.5, 1e-6);
  // Only a high limit: 20..120 Hz, bands 1 to 5, mean 0.3.
  s.bandHighHz = 120;
  EXPECT_NEAR(onset_hit_value(s, e, o), 0.3, 1e-6);
  // The product with the strength: 0.3 x 0.27 = 0.081 counts, 0.3 x 0.26 = 0.078 does not.
  o.strength = 0.27f;
  EXPECT_NEAR(onset_hit_value(s, e, o), 0.081, 1e-6);
  o.strength = 0.26f;
  EXPECT_EQ(onset_hit_value(s, e, o), 0.0);

  // The other drum sources read their own strength, clamped; an absent one is the kick.
  o.kickStrength = 1.5f;
  o.snareStrength = 0.25f;
  o.hihatStrength = -1;
  s.drumHitSource = DrumHitSource::snare;
  EXPECT_FLOAT_EQ(onset_hit_value(s, e, o), 0.25f);
  s.drumHitSource = DrumHitSource::hihat;
  EXPECT_EQ(onset_hit_value(s, e, o), 0.0);
  s.drumHitSource.reset();
  EXPECT_EQ(onset_hit_value(s, e, o), 1.0);
  // Any other feature takes the onset's strength as it is.
  o.strength = 1.75f;
  EXPECT_EQ(onset_hit_value(source_of(AudioFeature::onset), e, o), 1.75);
}

TEST(AudioSourceLevel, OnsetLevelsFadeWithTheirDecay) {
  records::LiveAudioFrame frame;
  frame.recentOnsets = {onset(1, 0.01f, 0.9f), onset(2, 0, 0.4f), onset(3, -0.001f, 0.3f)};
  // Without decay only onsets of age 0 or less count, at their full value.
  EXPECT_FLOAT_EQ(evaluate_audio_source(source_of(AudioFeature::onset, 0), frame), 0.4f);
  // With decay each fades by exp(-age / decay); the largest wins.
  EXPECT_NEAR(evaluate_audio_source(source_of(AudioFeature::onset, 0.5), frame),
              0.9f * std::exp(-0.01f / 0.5), 1e-6);
  frame.recentOnsets.clear();
  EXPECT_EQ(evaluate_audio_source(source_of(AudioFeature::onset, 0.5), frame), 0.0);
}

TEST(AudioSourceLevel, BandsRmsAndTheEnvelope) {
  records::LiveAudioFrame frame;
  for (std::size_t i = 0; i < 8; ++i) frame.bands[i] = 0.1f * static_cast<float>(i + 1);
  AudioSource band = source_of(AudioFeature::band);
  EXPECT_FLOAT_EQ(evaluate_audio_source(band, frame), 0.1f) << "an absent band reads band 0";
  band.band = 3.9;
  EXPECT_FLOAT_EQ(evaluate_audio_source(band, frame), 0.4f);
  band.band = 7;
  EXPECT_FLOAT_EQ(evaluate_audio_source(band, frame), 0.8f);

  AudioSource rms = source_of(AudioFeature::rms);
  frame.rms = 2.0f;
  EXPECT_EQ(evaluate_audio_source(rms, frame), 1.0);
  // Floor 1 with gain 1: below 1 gives 0 and so does exactly 1.
  rms.envelope.floor = 1;
  frame.rms = 0.99f;
  EXPECT_EQ(evaluate_audio_source(rms, frame), 0.0);
  frame.rms = 1.0f;
  EXPECT_EQ(evaluate_audio_source(rms, frame), 0.0);
  // Gain 2, floor 0.5: (0.5 x 2 - 0.5) / 0.5 = 1; 0.375 gives 0.5.
  rms.envelope = {0, 0, 2, 0.5};
  frame.rms = 0.375f;
  EXPECT_DOUBLE_EQ(evaluate_audio_source(rms, frame), 0.5);
}

TEST(BeatGrid, ManualGridTicksFromBpmAndPhase) {
  records::LiveAudioFrame frame;
  frame.analysisTimeSecs = 10.0;
  AudioSource s = source_of(AudioFeature::beat);
  s.beatGridMode = TempoMode::manual;
  s.manualBpm = 120;
  s.beatSubdivision = 2;
  const auto grid = build_beat_grid(frame, s, 1.0);
  ASSERT_EQ(grid.size(), 5u);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    EXPECT_EQ(grid[i].tick, 40 - static_cast<std::int64_t>(i));
    EXPECT_NEAR(grid[i].age, 0.25 * static_cast<double>(i), 1e-9);
    EXPECT_EQ(grid[i].strength, grid[i].tick % 2 == 0 ? 1.0 : 0.65) << grid[i].tick;
  }
  s.manualPhaseSecs = 0.5;
  EXPECT_EQ(build_beat_grid(frame, s, 1.0), grid) << "a whole period of phase is phase 0";
  s.manualPhaseSecs = -0.5;
  EXPECT_EQ(build_beat_grid(frame, s, 1.0), grid);
  // A phase of 0.1 s moves every tick 0.1 s later.
  s.manualPhaseSecs = 0.1;
  const auto shifted = build_beat_grid(frame, s, 1.0);
  ASSERT_FALSE(shifted.empty());
  EXPECT_EQ(shifted[0].tick, 39);
  EXPECT_NEAR(shifted[0].age, 0.15, 1e-9);
  // At most 64 ticks however wide the window; none before the first tick.
  s.manualPhaseSecs.reset();
  EXPECT_EQ(build_beat_grid(frame, s, 100.0).size(), 41u) << "ticks 40 down to 0";
  frame.analysisTimeSecs = 1000.0;
  EXPECT_EQ(build_beat_grid(frame, s, 100.0).size(), 64u);
  frame.analysisTimeSecs = -1.0;
  EXPECT_TRUE(build_beat_grid(frame, s, 1.0).empty());
}

TEST(BeatGrid, AutoGridFollowsDetectedBeatsWithTheTempoInterval) {
  records::LiveAudioFrame frame;
  frame.analysisTimeSecs = 20.0;
  frame.recentBeats = {{10, 0.0f, 0.8f}, {9, 0.5f, 1.0f}, {8, 1.0f, 1.0f}, {7, 1.5f, 1.0f}};
  AudioSource s = source_of(AudioFeature::beat);
  // No tempo: no grid, and the beat level is 0.
  EXPECT_TRUE(build_beat_grid(frame, s, 4.0).empty());
  EXPECT_EQ(evaluate_audio_source(s, frame), 0.0);

  frame.tempo = records::LiveTempo{120, 1, 0.5f, 0, true};
  EXPECT_FLOAT_EQ(evaluate_audio_source(s, frame), 0.8f);
  // Interval 2, subdivision 1: a tick every second beat, all on the beat.
  s.beatInterval = 2;
  auto grid = build_beat_grid(frame, s, 4.0);
  ASSERT_EQ(grid.size(), 2u);
  EXPECT_EQ(grid[0], (BeatGridTick{5, 0.0, 0.8f}));
  EXPECT_EQ(grid[1], (BeatGridTick{4, 1.0, 1.0}));
  // Interval 1, subdivision 2: the half-beat ticks between detected beats, weaker; the one
  // still ahead of beat 10 and those older than the window are left out.
  s.beatInterval = 1;
  s.beatSubdivision = 2;
  grid = build_beat_grid(frame, s, 1.0);
  ASSERT_EQ(grid.size(), 5u);
  EXPECT_EQ(grid[4].tick, 16);
  EXPECT_EQ(grid[0], (BeatGridTick{20, 0.0, 0.8f}));
  EXPECT_EQ(grid[1].tick, 19);
  EXPECT_NEAR(grid[1].age, 0.25, 1e-6);
  EXPECT_DOUBLE_EQ(grid[1].strength, 0.65);
  EXPECT_EQ(grid[3].tick, 17);

  // Two beats that both give tick 8 keep the younger age.
  frame.recentBeats = {{8, 0.3f, 1.0f}, {8, 0.1f, 0.5f}};
  s.beatSubdivision.reset();
  grid = build_beat_grid(frame, s, 4.0);
  ASSERT_EQ(grid.size(), 1u);
  EXPECT_EQ(grid[0].tick, 8);
  EXPECT_NEAR(grid[0].age, 0.1, 1e-6);
  EXPECT_FLOAT_EQ(grid[0].strength, 0.5f);
}

TEST(AudioHits, NewHitsSinceTheLastTaken) {
  const std::vector<BeatGridTick> grid{{12, 0, 1}, {11, 0.5, 0.65}, {10, 1, 1}, {9, 1.5, 0.65}};
  EXPECT_EQ(collect_beat_hits(grid, 10), (std::vector<BeatHit>{{11, 0.65}, {12, 1}}));
  EXPECT_EQ(collect_beat_hits(grid, std::nullopt).size(), 4u);
  EXPECT_TRUE(collect_beat_hits(grid, 12).empty());

  const std::vector<records::LiveOnset> onsets{onset(4, 0.2f, 1.5f), onset(5, 0.1f, 0.5f),
                                               onset(6, 0, -1)};
  const AudioSource s = source_of(AudioFeature::onset);
  EXPECT_EQ(collect_onset_hits(onsets, s, {}, 4),
            (std::vector<OnsetHit>{{5, 0.5}, {6, 0.0}}));
  EXPECT_EQ(collect_onset_hits(onsets, s, {}, std::nullopt).front(), (OnsetHit{4, 1.0}));
}

}  // namespace
}  // namespace quorvane::live
