// Live analysis frames built from an analyzer's state: what each field carries, the ages of
// onsets and beats, the grid switch, the frame clock, and the update's JSON form.

#include <gtest/gtest.h>

#include <string>

#include "audio/capture/live_frames.h"

namespace quorvane::audio::capture {
namespace {

using analysis::LiveAudioAnalyzer;

// An analyzer that has analysed `hops` hops, its tempo state counting as many.
LiveAudioAnalyzer analysed(uint64_t hops) {
  // No samples are fed in: the two counters are set by hand, so a test picks the frame clock and
  // the onset ages directly. Both get the same value because the analyzer and its tempo state each
  // keep their own count.
  LiveAudioAnalyzer a = analysis::create_live_audio_analyzer();
  a.hops_analysed = hops;
  a.tempo.hop_count = hops;
  return a;
}

// With zero hops there is no newest frame to date, so the builder returns an empty optional.
// Publishing then reports false and leaves the shared slot empty.
TEST(LiveFrames, NoFrameBeforeTheFirstHop) {
  const LiveAudioAnalyzer fresh = analysis::create_live_audio_analyzer();
  EXPECT_FALSE(build_live_audio_frame(fresh).has_value());
  LiveCaptureShared shared;
  EXPECT_FALSE(build_and_publish_live_audio_frame(shared, fresh));
  EXPECT_FALSE((**shared.latest_frame.lock()).has_value());
}

TEST(LiveFrames, CopiesLevelsBandsAndEdgesAndDatesTheNewestFrame) {
  LiveAudioAnalyzer a = analysed(1);
  // These values are exact binary fractions, so the copies can be compared with EXPECT_EQ instead
  // of a tolerance.
  a.level = 0.25f;
  a.peak = 0.75f;
  a.bands[3] = 0.5f;
  a.detailed_bands[30] = 0.125f;
  auto first = build_live_audio_frame(a);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->rms, 0.25f);
  EXPECT_EQ(first->peak, 0.75f);
  EXPECT_EQ(first->bands, a.bands);
  EXPECT_EQ(first->detailedBands, a.detailed_bands);
  EXPECT_EQ(first->detailedBandEdgesHz, a.detailed_band_edges_hz);
  ASSERT_EQ(first->detailedBandEdgesHz.size(), 33u);
  EXPECT_EQ(first->detailedBandEdgesHz.back(), 22050.0f);
  // The analysis time is (hops - 1) hop lengths plus one whole frame. After one hop that is just
  // the frame, about 0.0464 s; after eleven it is 10 hops more, about 0.1625 s.
  EXPECT_EQ(static_cast<float>(first->analysisTimeSecs), 0.04643991f);
  EXPECT_FALSE(first->tempo.has_value());

  // Every hop adds one hop's time; the edges are a copy.
  a = analysed(11);
  // This marker is set before the build and overwritten after it. The frame must still hold -1,
  // which shows that it doesn't refer back to the analyzer's array.
  a.detailed_band_edges_hz[0] = -1.0f;
  auto later = build_live_audio_frame(a);
  EXPECT_EQ(static_cast<float>(later->analysisTimeSecs),
            10 * analysis::live_hop_secs + analysis::live_frame_secs);
  EXPECT_GE(later->tMs, first->tMs);
  a.detailed_band_edges_hz[0] = 7.0f;
  EXPECT_EQ(later->detailedBandEdgesHz[0], -1.0f);
}

TEST(LiveFrames, OnsetsComeNewestFirstAgedFromTheCentreOfTheirFrame) {
  LiveAudioAnalyzer a = analysed(10);
  // Onsets are stored oldest first, so the frame has to reverse them.
  for (uint64_t index : {3u, 7u, 9u}) {
    analysis::LiveOnset onset;
    onset.index = index;
    onset.strength = 0.1f * static_cast<float>(index);
    onset.detailed_bands[5] = 1.0f;
    onset.kick_strength = 0.2f;
    onset.snare_strength = 0.3f;
    onset.hihat_strength = 0.4f;
    a.recent_onsets.push_back(onset);
  }
  auto frame = build_live_audio_frame(a);
  ASSERT_EQ(frame->recentOnsets.size(), 3u);
  // After 10 hops the newest frame is index 9. Its end is "now" and its centre lies half a frame
  // earlier, so even the newest onset is about 0.0232 s old. Each index further back adds one hop:
  // index 7 gives about 0.0464 s.
  const struct {
    uint64_t index;
    float age;
  } expected[] = {{9, 0.023219954f},
                  {7, 2 * analysis::live_hop_secs + 0.023219954f},
                  {3, 6 * analysis::live_hop_secs + 0.023219954f}};
  for (size_t i = 0; i < 3; ++i) {
    const records::LiveOnset& o = frame->recentOnsets[i];
    EXPECT_EQ(o.index, expected[i].index);
    EXPECT_FLOAT_EQ(o.ageSecs, expected[i].age) << i;
    EXPECT_EQ(o.strength, 0.1f * static_cast<float>(expected[i].index));
    EXPECT_EQ(o.detailedBands[5], 1.0f);
    EXPECT_EQ(o.kickStrength, 0.2f);
    EXPECT_EQ(o.snareStrength, 0.3f);
    EXPECT_EQ(o.hihatStrength, 0.4f);
  }
}

TEST(LiveFrames, BeatsShowOnlyWithTheGridOnAndNeverHaveANegativeAge) {
  LiveAudioAnalyzer a = analysed(100);
  // 99 hops plus one frame, about 1.196 s. The first beat is therefore 0.5 s old, while the second
  // lies 0.01 s ahead and its age of -0.01 has to be raised to 0.
  const float now = static_cast<float>(records::live_analysis_time_secs(100));
  a.tempo.scheduled_beats.push_back({.index = 4, .time_secs = now - 0.5f, .strength = 0.9f});
  a.tempo.scheduled_beats.push_back({.index = 5, .time_secs = now + 0.01f, .strength = 0.6f});
  a.tempo.enabled = true;
  auto on = build_live_audio_frame(a);
  ASSERT_EQ(on->recentBeats.size(), 2u);
  EXPECT_EQ(on->recentBeats[0].index, 5u);
  EXPECT_EQ(on->recentBeats[0].ageSecs, 0.0f);  // a little in the future
  EXPECT_EQ(on->recentBeats[0].strength, 0.6f);
  EXPECT_EQ(on->recentBeats[1].index, 4u);
  EXPECT_FLOAT_EQ(on->recentBeats[1].ageSecs, 0.5f);

  a.tempo.enabled = false;  // beats scheduled before the grid went off stay hidden
  EXPECT_TRUE(build_live_audio_frame(a)->recentBeats.empty());
}

TEST(LiveFrames, PublishingReplacesTheLatestFrameAndTheUpdateIsWrittenFrameThenError) {
  LiveCaptureShared shared;
  LiveAudioAnalyzer a = analysed(1);
  a.level = 0.5f;
  ASSERT_TRUE(build_and_publish_live_audio_frame(shared, a));
  a.level = 0.25f;
  ASSERT_TRUE(build_and_publish_live_audio_frame(shared, a));
  // Plain auto copies the optional out while the lock's temporary is alive, so the checks below
  // read the copy without the lock.
  const auto latest = **shared.latest_frame.lock();
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->rms, 0.25f);

  // Absent members are written as explicit nulls, not left out.
  EXPECT_EQ(write_live_audio_update(LiveAudioUpdate{}), R"({"frame":null,"error":null})");
  const std::string with_both = write_live_audio_update(LiveAudioUpdate{latest, "boom"});
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(with_both.rfind(R"({"frame":{"rms":0.25,)", 0), 0u) << with_both;
  EXPECT_NE(with_both.find(R"("tempo":null)"), std::string::npos);
  // The expected tail is 17 characters long. Its first brace closes the frame, which puts the
  // error beside the frame and not inside it.
  EXPECT_EQ(with_both.substr(with_both.size() - 17), R"(},"error":"boom"})");
}

}  // namespace
}  // namespace quorvane::audio::capture
