#include "audio/live_tempo/live_tempo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/analysis/live_analyzer.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace quorvane::audio::live_tempo {
namespace {

using renderer::BeatSettings;
using renderer::TempoMode;

constexpr float kHalfFrameSecs = 1024.0f / 44100.0f;
constexpr float kPhaseOffsetSecs = 768.0f / 44100.0f;

// Appends one hop as the live analysis block does, then runs the hop's tempo step.
void push_hop(LiveTempoState& state, const OnsetStrengthRecord& record, bool signal) {
  const uint64_t hop = state.hop_count;
  state.onset_history.push_back(record);
  state.hop_count = hop + 1;
  if (signal) state.last_signal_hop = hop;
  if (record.active) state.last_active_hop = hop;
  state.phase_offset_secs = kPhaseOffsetSecs;
  tempo_hop_step(state);
}

// The onset strengths of a click track: every band peaks on the hop whose frame is centred
// on a click; the hops between are quiet but still carry signal until `stop_secs`.
struct ClickTrack {
  float bpm = 120.0f;
  float first_click_secs = 0.25f;
  float stop_secs = std::numeric_limits<float>::infinity();

  float period() const { return 60.0f / bpm; }
  bool signal(uint64_t hop) const { return hop_centre(hop) < stop_secs; }
  OnsetStrengthRecord record(uint64_t hop) const {
    const float centre = hop_centre(hop);
    if (centre < first_click_secs - kHopSecs || centre >= stop_secs) return {};
    const float k = std::round((centre - first_click_secs) / period());
    const float click = first_click_secs + k * period();
    if (k < 0.0f || std::lround((click - kHalfFrameSecs) / kHopSecs) != static_cast<long>(hop)) {
      return {};
    }
    return {1.0f, 1.0f, 1.0f, 1.0f, true};
  }
  static float hop_centre(uint64_t hop) {
    return static_cast<float>(hop) * kHopSecs + kHalfFrameSecs;
  }
};

// What a run of hops showed: every beat emitted, the first hop the grid locked, and the
// published tempo of the last hop.
struct RunLog {
  std::vector<ScheduledBeat> beats;
  std::optional<float> locked_at_secs;
  std::optional<LiveTempoInfo> info;
};

void feed(LiveTempoState& state, const ClickTrack& track, float until_secs, RunLog& log) {
  while (analysis_now(state) < until_secs) {
    const uint64_t hop = state.hop_count;
    const uint64_t first_new = state.beat_index;
    push_hop(state, track.record(hop), track.signal(hop));
    for (const ScheduledBeat& beat : state.scheduled_beats) {
      if (beat.index >= first_new) log.beats.push_back(beat);
    }
    if (state.locked && !log.locked_at_secs) log.locked_at_secs = analysis_now(state);
    log.info = live_tempo_info(state);
  }
}

// The distance of t from the nearest click of the track, in seconds.
float off_grid(const ClickTrack& track, float t) {
  const float p = track.period();
  const float d = std::fmod(t - track.first_click_secs, p);
  return std::min(std::fabs(d), p - std::fabs(d));
}

TEST(LiveTempoTracker, NothingIsEstimatedBeforeTwoSecondsOfHistory) {
  LiveTempoState state = create_live_tempo_state();
  const ClickTrack track;
  // 175 hops: the passes at 168 hops (too short) and none at 173 to 175.
  while (state.hop_count < 175) push_hop(state, track.record(state.hop_count), true);
  EXPECT_TRUE(
      std::all_of(state.scores.begin(), state.scores.end(), [](float s) { return s == 0.0f; }));
  EXPECT_FALSE(state.tempo_bpm);
  push_hop(state, track.record(state.hop_count), true);  // hop count 176: a scored pass
  EXPECT_TRUE(
      std::any_of(state.scores.begin(), state.scores.end(), [](float s) { return s > 0.0f; }));
}

TEST(LiveTempoTracker, TooFewActiveHopsTakeTheWeakPath) {
  // The same strengths each time; only the number of hops flagged active differs. The
  // recent window of 176 hops needs 2 of them (0.009 x 176 = 1.58).
  for (const int active : {1, 2}) {
    LiveTempoState state = create_live_tempo_state();
    const ClickTrack track;
    int flagged = 0;
    while (state.hop_count < 176) {
      OnsetStrengthRecord record = track.record(state.hop_count);
      record.active = record.active && flagged++ < active;
      push_hop(state, record, true);
    }
    const bool scored =
        std::any_of(state.scores.begin(), state.scores.end(), [](float s) { return s > 0.0f; });
    EXPECT_EQ(scored, active == 2) << active << " active hops";
  }
}

TEST(LiveTempoTracker, ClickTrackLocksOntoItsTempoAndSchedulesBeatsOnTheClicks) {
  struct Case {
    float bpm;
    float tolerance;
  };
  for (const Case c : {Case{120.0f, 1.0f}, Case{150.0f, 1.5f}, Case{96.0f, 1.0f}}) {
    SCOPED_TRACE(c.bpm);
    LiveTempoState state = create_live_tempo_state();
    const ClickTrack track{c.bpm};
    RunLog log;
    feed(state, track, track.first_click_secs + 12.0f, log);

    ASSERT_TRUE(state.tempo_bpm);
    EXPECT_NEAR(*state.tempo_bpm, c.bpm, c.tolerance);
    ASSERT_TRUE(log.locked_at_secs);
    EXPECT_LE(*log.locked_at_secs - track.first_click_secs, 6.0f);
    EXPECT_TRUE(state.locked && state.grid_active);
    ASSERT_TRUE(log.info);
    EXPECT_TRUE(log.info->locked);
    EXPECT_NEAR(log.info->bpm, c.bpm, c.tolerance);
    EXPECT_NEAR(log.info->intervalSecs, 60.0f / c.bpm, 0.01f);
    EXPECT_GT(log.info->confidence, 0.3f);

    // Beats follow one another a period apart and fall on the clicks (a little after
    // them: the beat phase counts from the frame's centre plus the fixed offset).
    ASSERT_GE(log.beats.size(), 10u);
    for (std::size_t i = 0; i < log.beats.size(); ++i) {
      EXPECT_LE(off_grid(track, log.beats[i].time_secs), 0.04f) << "beat " << i;
      EXPECT_GE(log.beats[i].strength, 0.2f);
      EXPECT_LE(log.beats[i].strength, 1.0f);
      if (i > 0) {
        EXPECT_EQ(log.beats[i].index, log.beats[i - 1].index + 1);
        EXPECT_NEAR(log.beats[i].time_secs - log.beats[i - 1].time_secs, track.period(), 0.05f);
      }
    }
  }
}

// The strongest score of the last pass, ties going to the higher tempo.
float best_scored_tempo(const LiveTempoState& state) {
  std::size_t best = 0;
  for (std::size_t k = 1; k < state.scores.size(); ++k) {
    if (!(state.scores[best] > state.scores[k])) best = k;
  }
  return static_cast<float>(best + 55);
}

TEST(LiveTempoTracker, AFirstTempoOfTwiceTheKickRateIsHalvedThenConfirmedAsAnOctaveChange) {
  // 80 BPM kicks with hi-hats between: every band peaks 160 times a minute, but the low band
  // (a hat is weak there) only on the kicks.
  LiveTempoState state = create_live_tempo_state();
  const ClickTrack kicks{80.0f, 0.25f};
  const ClickTrack hats{80.0f, 0.25f + 0.375f};
  const auto record = [&](uint64_t hop) {
    if (kicks.record(hop).active) return OnsetStrengthRecord{1.0f, 1.0f, 1.0f, 1.0f, true};
    if (hats.record(hop).active) return OnsetStrengthRecord{0.3f, 1.0f, 1.0f, 1.0f, true};
    return OnsetStrengthRecord{};
  };
  while (state.hop_count < 176) push_hop(state, record(state.hop_count), true);
  EXPECT_NEAR(best_scored_tempo(state), 160.0f, 1.0f);
  ASSERT_TRUE(state.tempo_bpm);
  EXPECT_EQ(*state.tempo_bpm, 80.0f);
  // While unlocked, the double tempo needs six proposing passes (twelve when weaker).
  while (state.hop_count < 176 + 5 * 8) push_hop(state, record(state.hop_count), true);
  EXPECT_NEAR(*state.tempo_bpm, 80.0f, 0.5f);
  while (state.hop_count < 176 + 12 * 8) push_hop(state, record(state.hop_count), true);
  EXPECT_NEAR(*state.tempo_bpm, 160.0f, 2.0f);
}

TEST(LiveTempoTracker, ALockedTempoChangesOnlyAfterManyProposingPasses) {
  // 120 BPM clicks for 8 s, then 100 BPM: the hop on which the tracker takes the new tempo,
  // without and with a confirmation time of 6 s (65 passes instead of 56).
  std::vector<uint64_t> change_hops;
  for (const float confirm : {0.0f, 6.0f}) {
    LiveTempoState state = create_live_tempo_state();
    apply_beat_settings(state, BeatSettings{TempoMode::automatic, 120.0f, 0.0f, 1.75f, confirm});
    const ClickTrack before{120.0f, 0.25f};
    const ClickTrack after{100.0f, 8.05f};
    const uint64_t switch_hop = 8.0f / kHopSecs;
    while (!state.tempo_bpm || *state.tempo_bpm > 110.0f) {
      ASSERT_LT(state.hop_count, switch_hop + 1500) << "no change to 100 BPM";
      const uint64_t hop = state.hop_count;
      push_hop(state, hop < switch_hop ? before.record(hop) : after.record(hop), true);
      if (hop + 1 == switch_hop) {
        ASSERT_TRUE(state.locked);
      }
    }
    EXPECT_NEAR(*state.tempo_bpm, 100.0f, 1.0f);
    EXPECT_GE(state.hop_count - switch_hop, 56u * 8u) << confirm;
    // The change unlocks (the grid stops until the new tempo locks) and restarts the
    // confidence from 0 (the same pass's follow-up adds at most 0.24 of its raw value).
    EXPECT_FALSE(state.locked || state.grid_active);
    EXPECT_LE(state.confidence, 0.24f);
    EXPECT_TRUE(state.scheduled_beats.empty());
    change_hops.push_back(state.hop_count);
  }
  EXPECT_EQ(change_hops[1] - change_hops[0], 9u * 8u);
}

TEST(LiveTempoTracker, TheGridFollowsAShiftOfTheBeatPhase) {
  // The clicks go on 0.1 s later from 8 s on; within 6 s the beats fall on the new clicks.
  LiveTempoState state = create_live_tempo_state();
  const ClickTrack before{120.0f, 0.25f, 8.0f};
  const ClickTrack after{120.0f, 8.35f};
  RunLog log;
  feed(state, before, 8.0f, log);
  ASSERT_TRUE(state.locked);
  ASSERT_LE(off_grid(before, log.beats.back().time_secs), 0.04f);
  while (analysis_now(state) < 14.0f) {
    push_hop(state, after.record(state.hop_count), true);
    ASSERT_TRUE(state.tempo_bpm);
    EXPECT_NEAR(*state.tempo_bpm, 120.0f, 1.0f);
  }
  log.beats.clear();
  feed(state, after, 16.0f, log);
  ASSERT_GE(log.beats.size(), 3u);
  for (const ScheduledBeat& beat : log.beats) EXPECT_LE(off_grid(after, beat.time_secs), 0.04f);
}

TEST(LiveTempoTracker, AfterTheSignalStopsTheGridHoldsThenTheTrackerResets) {
  for (const float hold : {1.75f, 0.5f}) {
    SCOPED_TRACE(hold);
    LiveTempoState state = create_live_tempo_state();
    apply_beat_settings(state, BeatSettings{TempoMode::automatic, 120.0f, 0.0f, hold, 0.0f});
    const ClickTrack track{120.0f, 0.25f, 10.0f};
    RunLog log;
    feed(state, track, track.stop_secs, log);
    ASSERT_TRUE(state.locked && state.grid_active);
    const float tempo = *state.tempo_bpm;
    // The last hop with signal is the last one whose frame centre lies before the stop.
    const float last_signal = static_cast<float>(*state.last_signal_hop) * kHopSecs + kFrameSecs;

    // Within the hold time the grid goes on.
    const std::size_t beats_before = log.beats.size();
    feed(state, track, last_signal + hold - 0.02f, log);
    ASSERT_TRUE(log.info);
    EXPECT_TRUE(log.info->locked);
    if (hold > 1.0f) {
      EXPECT_GE(log.beats.size() - beats_before, 2u);
    }

    // Past it the schedule stops, the tempo stays published without the lock.
    feed(state, track, last_signal + hold + 0.45f, log);
    ASSERT_TRUE(log.info);
    EXPECT_FALSE(log.info->locked);
    EXPECT_EQ(log.info->bpm, tempo);
    EXPECT_TRUE(state.scheduled_beats.empty());
    EXPECT_FALSE(state.next_beat_secs);
    for (const ScheduledBeat& beat : log.beats) {
      EXPECT_LE(beat.time_secs, last_signal + hold + kHopSecs) << "a beat after the hold";
    }

    // Past the hold time and half a second the tracker resets and the history empties.
    feed(state, track, last_signal + hold + 0.55f, log);
    EXPECT_FALSE(log.info);
    EXPECT_FALSE(state.tempo_bpm);
    EXPECT_FALSE(state.locked);
    EXPECT_TRUE(state.onset_history.empty());
  }
}

TEST(LiveTempoTracker, PassesWithoutOnsetsDrainTheHoldThenStopTheGridThenReset) {
  // 120 BPM clicks for 8 s, then a quiet signal without onsets: no silence rule applies,
  // only the passes' hold budget and misses.
  LiveTempoState state = create_live_tempo_state();
  const ClickTrack track{120.0f, 0.25f};
  RunLog log;
  feed(state, track, 8.0f, log);
  ASSERT_TRUE(state.locked && state.grid_active);
  bool grid_stopped = false;
  while (state.tempo_bpm) {
    ASSERT_LT(analysis_now(state), 40.0f) << "never reset";
    const uint32_t misses = state.miss_count;
    push_hop(state, {}, true);
    if (!state.tempo_bpm) {
      EXPECT_EQ(misses, 23u);
      break;
    }
    // Misses count only once the hold budget is spent; 12 of them stop the grid and
    // leave the tempo published without the lock.
    if (state.miss_count > 0) {
      EXPECT_EQ(state.hold_budget, 0u);
    }
    EXPECT_EQ(state.grid_active, state.miss_count < 12) << state.miss_count;
    EXPECT_TRUE(state.locked);
    const std::optional<LiveTempoInfo> info = live_tempo_info(state);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->locked, state.grid_active);
    grid_stopped = grid_stopped || !state.grid_active;
  }
  EXPECT_TRUE(grid_stopped);
  // The 24th miss resets the tracker and empties the history; the next tempo is published
  // only once its grid runs.
  EXPECT_TRUE(state.onset_history.empty());
  EXPECT_TRUE(state.publish_only_with_grid);
  bool unlocked_tempo_seen = false;
  const ClickTrack again{120.0f, analysis_now(state) + 0.3f};
  while (!state.grid_active) {
    ASSERT_LT(analysis_now(state), again.first_click_secs + 8.0f) << "no new lock";
    push_hop(state, again.record(state.hop_count), true);
    if (state.tempo_bpm && !state.grid_active) {
      unlocked_tempo_seen = true;
      EXPECT_FALSE(live_tempo_info(state));
    }
  }
  EXPECT_TRUE(unlocked_tempo_seen);
  ASSERT_TRUE(live_tempo_info(state));
  EXPECT_TRUE(live_tempo_info(state)->locked);
}

TEST(LiveTempoTracker, LongSilenceClearsTheOnsetSignalMemory) {
  LiveTempoState state = create_live_tempo_state();
  state.previous_log_detailed.fill(0.5f);
  state.signal_means.fill(0.5f);
  state.signal_peaks.fill(0.5f);
  push_hop(state, {0.5f, 0.5f, 0.5f, 0.5f, true}, true);
  // Silence for max(1.75 + 0.5, 6) s keeps the memory; a hop more clears it.
  while (silence_secs(state) <= 6.0f) {
    EXPECT_EQ(state.signal_means[0], 0.5f) << silence_secs(state);
    push_hop(state, {}, false);
  }
  EXPECT_EQ(state.previous_log_detailed, (std::array<float, 32>{}));
  EXPECT_EQ(state.signal_means, (std::array<float, 4>{}));
  EXPECT_EQ(state.signal_peaks, (std::array<float, 4>{}));
}

TEST(LiveTempoTracker, ManualModeRunsTheGridAtTheSetTempoAndPhase) {
  LiveTempoState state = create_live_tempo_state();
  apply_beat_settings(state, BeatSettings{TempoMode::manual, 128.0f, 0.2f, 1.75f, 0.0f});
  RunLog log;
  // Silence all along: manual mode ignores it.
  const ClickTrack silent{120.0f, 100.0f, 0.0f};
  feed(state, silent, 5.0f, log);
  ASSERT_GE(log.beats.size(), 10u);
  for (std::size_t k = 0; k < log.beats.size(); ++k) {
    EXPECT_EQ(log.beats[k].index, k);
    EXPECT_NEAR(log.beats[k].time_secs, 0.2f + static_cast<float>(k) * 0.46875f, 1e-4f);
    EXPECT_EQ(log.beats[k].strength, 1.0f);
  }
  ASSERT_TRUE(log.info);
  EXPECT_EQ(*log.info, (LiveTempoInfo{128.0f, 1.0f, 0.46875f, 0.2f, true}));

  // Repeating the same manual settings keeps the grid; another phase restarts it.
  const std::optional<float> next = state.next_beat_secs;
  apply_beat_settings(state, BeatSettings{TempoMode::manual, 128.0f, 0.2f, 3.0f, 1.0f});
  EXPECT_EQ(state.next_beat_secs, next);
  EXPECT_EQ(state.scheduled_beats.size(), 4u);
  apply_beat_settings(state, BeatSettings{TempoMode::manual, 128.0f, 0.3f, 3.0f, 1.0f});
  EXPECT_TRUE(state.scheduled_beats.empty());
  EXPECT_EQ(state.phase_secs, 0.3f);
}

// Manual settings given while the tempo grid is off set the grid up at that moment; the grid
// switched on later runs from the current grid point, and the beats that passed while it was
// off are not emitted after the fact.
TEST(LiveTempoTracker, AGridSwitchedOnLaterStartsAtTheCurrentGridPoint) {
  LiveTempoState state = create_live_tempo_state();
  set_tempo_grid_enabled(state, false);
  apply_beat_settings(state, BeatSettings{TempoMode::manual, 120.0f, 0.1f, 1.75f, 0.0f});
  RunLog log;
  const ClickTrack silent{120.0f, 100.0f, 0.0f};
  feed(state, silent, 30.0f, log);
  EXPECT_TRUE(log.beats.empty());

  set_tempo_grid_enabled(state, true);
  const float on_at = analysis_now(state);
  const auto emitted_late = [&](const ScheduledBeat& beat) {
    return beat.time_secs < on_at - 0.5f * kHopSecs;
  };
  EXPECT_LE(state.beat_index, 1u);
  EXPECT_TRUE(
      std::none_of(state.scheduled_beats.begin(), state.scheduled_beats.end(), emitted_late));
  feed(state, silent, 33.0f, log);
  ASSERT_GE(log.beats.size(), 5u);
  EXPECT_LE(log.beats.front().index, 1u);
  for (std::size_t k = 0; k < log.beats.size(); ++k) {
    const ScheduledBeat& beat = log.beats[k];
    EXPECT_FALSE(emitted_late(beat)) << beat.time_secs;
    const float d = std::fabs(std::fmod(beat.time_secs - 0.1f, 0.5f));
    EXPECT_LT(std::min(d, 0.5f - d), 1e-3f) << beat.time_secs;
    if (k > 0) EXPECT_NEAR(beat.time_secs - log.beats[k - 1].time_secs, 0.5f, 1e-4f);
  }
}

TEST(LiveTempoTracker, SettingsAreLimited) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    BeatSettings given;
    BeatSettings stored;
  };
  const Case cases[] = {
      {{TempoMode::manual, 20.0f, 0.0f, 1.75f, 0.0f},
       {TempoMode::manual, 40.0f, 0.0f, 1.75f, 0.0f}},
      {{TempoMode::manual, 1000.0f, 0.1f, 20.0f, 9.0f},
       {TempoMode::manual, 300.0f, 0.1f, 12.0f, 6.0f}},
      {{TempoMode::manual, 120.0f, 1.2f, -1.0f, -1.0f},
       {TempoMode::manual, 120.0f, std::fmod(1.2f, 0.5f), 0.0f, 0.0f}},
      {{TempoMode::manual, nan, nan, nan, inf}, {TempoMode::manual, 120.0f, 0.0f, 1.75f, 0.0f}},
      {{TempoMode::automatic, inf, 2.0f, 3.0f, 2.0f},
       {TempoMode::automatic, 120.0f, 0.0f, 3.0f, 2.0f}},  // phase 1.5 is 3 whole beats
  };
  for (const Case& c : cases) {
    LiveTempoState state = create_live_tempo_state();
    apply_beat_settings(state, c.given);
    EXPECT_EQ(state.settings, c.stored) << c.given.bpm << " " << c.given.phaseSecs;
  }
  // At 120 BPM the phase 1.2 s is 0.2 s into its beat.
  EXPECT_NEAR(std::fmod(1.2f, 0.5f), 0.2f, 1e-6f);
}

TEST(LiveTempoTracker, AutoSettingsChangesNeverResetTheTracker) {
  LiveTempoState state = create_live_tempo_state();
  const ClickTrack track;
  RunLog log;
  feed(state, track, 8.0f, log);
  ASSERT_TRUE(state.locked);
  const float tempo = *state.tempo_bpm;
  const std::optional<float> next = state.next_beat_secs;
  state.model_candidate = ModelTempoCandidate{1.0, 130.0f, 1.0};
  apply_beat_settings(state, BeatSettings{TempoMode::automatic, 90.0f, 0.3f, 6.0f, 3.0f});
  EXPECT_EQ(state.tempo_bpm, tempo);
  EXPECT_TRUE(state.locked && state.grid_active);
  EXPECT_EQ(state.next_beat_secs, next);
  EXPECT_FALSE(state.model_candidate);  // only the beat model's candidate is dropped
  EXPECT_EQ(state.settings.holdSecs, 6.0f);

  // Switching to manual and back resets, and so does switching the grid off.
  apply_beat_settings(state, BeatSettings{TempoMode::manual, 90.0f, 0.3f, 6.0f, 3.0f});
  EXPECT_EQ(state.tempo_bpm, 90.0f);
  apply_beat_settings(state, BeatSettings{TempoMode::automatic, 90.0f, 0.3f, 6.0f, 3.0f});
  EXPECT_FALSE(state.grid_active);
  set_tempo_grid_enabled(state, false);
  EXPECT_FALSE(state.tempo_bpm);
  EXPECT_FALSE(live_tempo_info(state));
  EXPECT_FALSE(state.onset_history.empty());  // the reset keeps the history
}

TEST(LiveTempoTracker, AHopEmitsAtMostFourBeatsAndTheScheduleKeepsTheNewestFour) {
  LiveTempoState state = create_live_tempo_state();
  apply_beat_settings(state, BeatSettings{TempoMode::manual, 300.0f, 0.0f, 1.75f, 0.0f});
  state.hop_count = 400;  // the grid's next beat lies 4.6 s behind
  state.next_beat_secs = 0.0f;
  schedule_beats(state);
  ASSERT_EQ(state.scheduled_beats.size(), 4u);
  EXPECT_EQ(state.scheduled_beats.front().index, 0u);
  EXPECT_NEAR(*state.next_beat_secs, 0.8f, 1e-5f);
  schedule_beats(state);
  ASSERT_EQ(state.scheduled_beats.size(), 4u);
  EXPECT_EQ(state.scheduled_beats.front().index, 4u);
  EXPECT_EQ(state.scheduled_beats.back().index, 7u);
  EXPECT_NEAR(state.scheduled_beats.back().time_secs, 1.4f, 1e-5f);
}

// ---- The beat model's tempo ----

// A tracker 10 s into a session with signal on its newest hop.
LiveTempoState tracker_at_ten_seconds() {
  LiveTempoState state = create_live_tempo_state();
  state.hop_count = 858;  // now = 857 hops + one frame = 10.04 s
  state.last_signal_hop = state.hop_count - 1;
  state.last_active_hop = state.hop_count - 1;
  return state;
}

std::vector<ModelBeat> model_beats(double last, std::vector<double> intervals,
                                   std::vector<float> strengths) {
  std::vector<ModelBeat> beats(intervals.size() + 1);
  double t = last;
  for (std::size_t i = beats.size(); i-- > 0;) {
    beats[i] = {t, strengths.size() == 1 ? strengths[0] : strengths[i]};
    if (i > 0) t -= intervals[i - 1];
  }
  return beats;
}

std::vector<double> even(std::size_t n, double interval) {
  return std::vector(n, interval);
}

TEST(LiveTempoModel, RegularConfidentBeatsSetTheTempoAndStartTheGrid) {
  LiveTempoState state = tracker_at_ten_seconds();
  const double now = analysis_now(state);
  const std::vector<ModelBeat> beats = model_beats(now - 0.3, even(6, 0.5), {0.6f});
  update_live_tempo(state, beats, now);
  ASSERT_TRUE(state.tempo_bpm);
  EXPECT_FLOAT_EQ(*state.tempo_bpm, 120.0f);
  EXPECT_FLOAT_EQ(state.period_secs, 0.5f);
  EXPECT_FLOAT_EQ(state.phase_secs, static_cast<float>(std::fmod(now - 0.3, 0.5)));
  EXPECT_FLOAT_EQ(state.confidence, 0.6f);
  EXPECT_TRUE(state.grid_active && state.locked && state.phase_known);
  EXPECT_EQ(state.hold_budget, 64u);
  EXPECT_EQ(state.model_lockout_secs, now);
  ASSERT_TRUE(state.next_beat_secs);
  EXPECT_NEAR(*state.next_beat_secs, now + 0.2, 1e-4);
  const std::optional<LiveTempoInfo> info = live_tempo_info(state);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->locked);
  EXPECT_FLOAT_EQ(info->confidence, 0.6f);
}

TEST(LiveTempoModel, ResultsThatFailTheChecksChangeNothing) {
  struct Case {
    const char* what;
    double t_offset;  // the result's time against the tracker's
    std::vector<ModelBeat> (*beats)(double now);
    bool applies;
  };
  const Case cases[] = {
      {"0.06 s ahead", 0.06, [](double t) { return model_beats(t - 0.06, even(6, 0.5), {0.6f}); },
       false},
      {"0.04 s ahead", 0.04, [](double t) { return model_beats(t - 0.04, even(6, 0.5), {0.6f}); },
       true},
      {"2.1 s behind", -2.1, [](double t) { return model_beats(t - 2.1, even(6, 1.0), {0.6f}); },
       false},
      {"1.9 s behind", -1.9, [](double t) { return model_beats(t - 1.9, even(6, 1.0), {0.6f}); },
       true},
      {"two beats", 0.0, [](double t) { return model_beats(t - 0.1, even(1, 0.5), {0.9f}); },
       false},
      {"three beats", 0.0, [](double t) { return model_beats(t - 0.1, even(2, 0.5), {0.9f}); },
       true},
      {"ten beats, the oldest three irregular and weak", 0.0,
       [](double t) {
         return model_beats(t - 0.1, {0.05, 0.3, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
                            {0, 0, 0, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f});
       },
       true},
      {"one interval 0.6 s", 0.0,
       [](double t) {
         return model_beats(t - 0.1, {0.5, 0.5, 0.6, 0.5, 0.5, 0.5}, {0.6f});
       },
       false},
      {"one interval 0.53 s", 0.0,
       [](double t) {
         return model_beats(t - 0.1, {0.5, 0.5, 0.53, 0.5, 0.5, 0.5}, {0.6f});
       },
       true},
      {"a strength above 1", 0.0,
       [](double t) {
         return model_beats(t - 0.1, even(3, 0.5), {0.8f, 0.8f, 1.5f, 0.8f});
       },
       false},
      {"a negative time", 0.0,
       [](double t) {
         std::vector<ModelBeat> b = model_beats(t - 0.1, even(3, 0.5), {0.8f});
         b[0].time_secs = -0.1;
         return b;
       },
       false},
      {"times not increasing", 0.0,
       [](double t) {
         return model_beats(t - 0.1, {0.5, 0.0, 0.5}, {0.8f});
       },
       false},
      {"faster than 300 BPM", 0.0,
       [](double t) { return model_beats(t - 0.1, even(6, 0.19), {0.8f}); }, false},
      {"newest beat after the result", 0.0,
       [](double t) { return model_beats(t + 0.01, even(6, 0.5), {0.8f}); }, false},
      {"newest beat 2.5 intervals old", 0.0,
       [](double t) { return model_beats(t - 1.3, even(6, 0.5), {0.8f}); }, false},
      {"mean strength below 0.55", 0.0,
       [](double t) { return model_beats(t - 0.1, even(6, 0.5), {0.5f}); }, false},
      {"mean 0.6 with one beat at 0.5 and no grid", 0.0,
       [](double t) {
         return model_beats(t - 0.1, even(6, 0.5), {0.5f, 0.62f, 0.62f, 0.62f, 0.62f, 0.6f, 0.62f});
       },
       false},
  };
  for (const Case& c : cases) {
    LiveTempoState state = tracker_at_ten_seconds();
    const double now = analysis_now(state);
    update_live_tempo(state, c.beats(now), now + c.t_offset);
    EXPECT_EQ(state.tempo_bpm.has_value(), c.applies) << c.what;
    EXPECT_EQ(state.grid_active, c.applies) << c.what;
    EXPECT_EQ(state.model_lockout_secs.has_value(), c.applies) << c.what;
  }
}

TEST(LiveTempoModel, OneWeakBeatIsAcceptedOnlyNearARunningGrid) {
  const std::vector<float> strengths = {0.5f, 0.62f, 0.62f, 0.62f, 0.62f, 0.6f, 0.62f};
  for (const float bpm : {123.0f, 130.0f}) {
    LiveTempoState state = tracker_at_ten_seconds();
    double now = analysis_now(state);
    update_live_tempo(state, model_beats(now - 0.1, even(6, 0.5), {0.9f}), now);
    ASSERT_EQ(state.tempo_bpm, 120.0f);
    for (int i = 0; i < 43; ++i) push_hop(state, {}, true);  // half a second on
    now = analysis_now(state);
    update_live_tempo(state, model_beats(now - 0.1, even(6, 60.0 / bpm), strengths), now);
    EXPECT_NEAR(*state.tempo_bpm, bpm == 123.0f ? 123.0f : 120.0f, 0.01f) << bpm;
  }
}

TEST(LiveTempoModel, ChangesWhileTheGridRunsWaitForTheConfirmationTime) {
  LiveTempoState state = tracker_at_ten_seconds();
  apply_beat_settings(state, BeatSettings{TempoMode::automatic, 120.0f, 0.0f, 1.75f, 2.0f});
  double now = analysis_now(state);
  update_live_tempo(state, model_beats(now - 0.1, even(6, 0.5), {0.8f}), now);
  ASSERT_EQ(state.tempo_bpm, 120.0f);

  // 121 BPM is within 4 %: applied at once.
  for (int i = 0; i < 43; ++i) push_hop(state, {}, true);
  now = analysis_now(state);
  update_live_tempo(state, model_beats(now - 0.1, even(6, 60.0 / 121.0), {0.8f}), now);
  EXPECT_NEAR(*state.tempo_bpm, 121.0f, 0.01f);

  // 128 BPM is proposed every half second and applied once it lasted 2 s.
  double first = 0.0;
  for (int proposal = 0; proposal < 6; ++proposal) {
    for (int i = 0; i < 43; ++i) push_hop(state, {}, true);
    now = analysis_now(state);
    if (proposal == 0) first = now;
    update_live_tempo(state, model_beats(now - 0.1, even(6, 60.0 / 128.0), {0.8f}), now);
    ASSERT_TRUE(state.grid_active);
    if (now - first < 2.0) {
      EXPECT_NEAR(*state.tempo_bpm, 121.0f, 0.01f) << "after " << now - first << " s";
      ASSERT_TRUE(state.model_candidate);
      EXPECT_EQ(state.model_candidate->since_secs, first);
      EXPECT_EQ(state.model_lockout_secs, now);
    } else {
      EXPECT_NEAR(*state.tempo_bpm, 128.0f, 0.01f) << "after " << now - first << " s";
      EXPECT_FALSE(state.model_candidate);
    }
  }
}

TEST(LiveTempoModel, AModelTempoPausesTheEstimationPasses) {
  LiveTempoState state = create_live_tempo_state();
  const ClickTrack track{100.0f};
  while (state.hop_count < 170) push_hop(state, track.record(state.hop_count), true);
  const double t = analysis_now(state);
  update_live_tempo(state, model_beats(t - 0.1, even(2, 0.5), {0.8f}), t);
  ASSERT_EQ(state.tempo_bpm, 120.0f);
  const auto scored = [&] {
    return std::any_of(state.scores.begin(), state.scores.end(), [](float s) { return s > 0; });
  };
  while (analysis_now(state) - t < 2.25) {
    push_hop(state, track.record(state.hop_count), true);
    ASSERT_FALSE(scored()) << analysis_now(state) - t;
  }
  while (state.hop_count % 8 != 0) push_hop(state, track.record(state.hop_count), true);
  EXPECT_TRUE(scored());
}

TEST(LiveTempoModel, PublishedConfidenceFadesAfterTheLastActiveHop) {
  LiveTempoState state = tracker_at_ten_seconds();
  double now = analysis_now(state);
  update_live_tempo(state, model_beats(now - 0.1, even(6, 0.5), {0.8f}), now);
  ASSERT_EQ(state.period_secs, 0.5f);
  // Quiet hops with signal: the grid keeps running, the activity gap grows.
  while (activity_gap_secs(state) <= 0.6f) {
    EXPECT_FLOAT_EQ(live_tempo_info(state)->confidence, 0.8f) << activity_gap_secs(state);
    push_hop(state, {}, true);
  }
  while (activity_gap_secs(state) < 1.9f) push_hop(state, {}, true);
  const float gap = activity_gap_secs(state);
  ASSERT_NEAR(gap, 1.9f, kHopSecs);
  const std::optional<LiveTempoInfo> info = live_tempo_info(state);
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->confidence, 0.8f * std::exp(-(gap - 0.6f) / 1.3f), 1e-6f);
  EXPECT_NEAR(info->confidence / 0.8f, 0.368f, 0.01f);
  EXPECT_TRUE(info->locked);
}

TEST(LiveTempoModel, OffOrManualIgnoresTheModel) {
  LiveTempoState off = tracker_at_ten_seconds();
  set_tempo_grid_enabled(off, false);
  const double now = analysis_now(off);
  update_live_tempo(off, model_beats(now - 0.1, even(6, 0.5), {0.8f}), now);
  EXPECT_FALSE(off.tempo_bpm);
  EXPECT_FALSE(live_tempo_info(off));

  LiveTempoState manual = tracker_at_ten_seconds();
  apply_beat_settings(manual, BeatSettings{TempoMode::manual, 90.0f, 0.0f, 1.75f, 0.0f});
  update_live_tempo(manual, model_beats(now - 0.1, even(6, 0.5), {0.8f}), now);
  EXPECT_EQ(manual.tempo_bpm, 90.0f);
  ASSERT_TRUE(live_tempo_info(manual));
  EXPECT_EQ(live_tempo_info(manual)->confidence, 1.0f);
}

// ---- Fed through the live analysis block ----

constexpr double kSampleRate = 44100.0;
constexpr std::size_t kCaptureBlock = 441;  // 10 ms, as the capture loop feeds the block

// A click track: a 2 ms burst of noise on every beat from `first_click_secs` to
// `stop_secs`, digital silence between the clicks and after them.
std::vector<float> click_track(float bpm, double first_click_secs, double stop_secs,
                               double length_secs) {
  std::vector<float> samples(static_cast<std::size_t>(length_secs * kSampleRate));
  uint32_t lcg = 1;
  for (double click = first_click_secs; click < stop_secs; click += 60.0 / bpm) {
    const auto start = static_cast<std::size_t>(std::lround(click * kSampleRate));
    for (std::size_t n = start; n < std::min(start + 88, samples.size()); ++n) {
      lcg = lcg * 1664525u + 1013904223u;
      samples[n] = 0.9f * (static_cast<float>(lcg >> 8) / 8388608.0f - 1.0f);
    }
  }
  return samples;
}

// What the block and its tracker showed over a run: every beat and onset once, the time the
// grid first locked, and the tracker's state after each block.
struct BlockRun {
  std::vector<ScheduledBeat> beats;
  std::vector<analysis::LiveOnset> onsets;
  std::optional<float> locked_at_secs;
};

// Feeds the samples in capture blocks, calling `after_block` after each block.
template <typename AfterBlock>
void feed_blocks(analysis::LiveAudioAnalyzer& analyzer, std::span<const float> samples,
                 BlockRun& run, AfterBlock after_block) {
  for (std::size_t at = 0; at < samples.size(); at += kCaptureBlock) {
    const uint64_t first_beat = analyzer.tempo.beat_index;
    analysis::analyze_live_audio_block(
        analyzer, samples.subspan(at, std::min(kCaptureBlock, samples.size() - at)));
    const LiveTempoState& tempo = analyzer.tempo;
    for (const ScheduledBeat& beat : tempo.scheduled_beats) {
      if (beat.index >= first_beat) run.beats.push_back(beat);
    }
    for (const analysis::LiveOnset& onset : analyzer.recent_onsets) {
      if (run.onsets.empty() || onset.index > run.onsets.back().index) {
        run.onsets.push_back(onset);
      }
    }
    if (tempo.locked && !run.locked_at_secs) run.locked_at_secs = analysis_now(tempo);
    after_block(tempo);
  }
}

// The distance of t from the nearest point first + k x period, in seconds.
double off_grid(double t, double first, double period) {
  const double d = std::fmod(t - first, period);
  const double a = std::fabs(d);
  return std::min(a, period - a);
}

TEST(LiveTempoThroughTheBlock, ClickTracksLockOntoTheirTempo) {
  struct Case {
    float bpm;
    float tolerance;
  };
  for (const Case c : {Case{120.0f, 1.0f}, Case{150.0f, 1.5f}}) {
    SCOPED_TRACE(c.bpm);
    constexpr double first_click = 0.5;
    const std::vector<float> samples = click_track(c.bpm, first_click, 12.5, 12.5);
    analysis::LiveAudioAnalyzer analyzer = analysis::create_live_audio_analyzer();
    BlockRun run;
    feed_blocks(analyzer, samples, run, [](const LiveTempoState& tempo) {
      if (tempo.hop_count < 173) {
        ASSERT_FALSE(tempo.tempo_bpm) << tempo.hop_count;
        ASSERT_TRUE(std::all_of(tempo.scores.begin(), tempo.scores.end(), [](float s) {
          return s == 0.0f;
        })) << tempo.hop_count;
      }
    });
    const LiveTempoState& tempo = analyzer.tempo;
    ASSERT_TRUE(tempo.tempo_bpm);
    EXPECT_NEAR(*tempo.tempo_bpm, c.bpm, c.tolerance);
    ASSERT_TRUE(run.locked_at_secs);
    EXPECT_LE(*run.locked_at_secs - first_click, 6.0);
    const std::optional<LiveTempoInfo> info = live_tempo_info(tempo);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->locked);
    EXPECT_NEAR(info->bpm, c.bpm, c.tolerance);
    // The beats fall on the clicks, a little after them (the frame's centre and the phase
    // offset).
    ASSERT_GE(run.beats.size(), 8u);
    for (const ScheduledBeat& beat : run.beats) {
      EXPECT_LE(off_grid(beat.time_secs, first_click, 60.0 / c.bpm), 0.04) << beat.time_secs;
    }
  }
}

TEST(LiveTempoThroughTheBlock, AfterTheClicksStopTheScheduleThenTheTrackerStops) {
  constexpr double stop = 8.0;
  const std::vector<float> samples = click_track(120.0f, 0.5, stop, 11.0);
  const double last_click = 7.5;
  // The newest frame that still holds the last click ends about a frame after it.
  const double last_signal = last_click + kFrameSecs;
  constexpr float hold = 1.75f;
  analysis::LiveAudioAnalyzer analyzer = analysis::create_live_audio_analyzer();
  BlockRun run;
  bool seen_unlocked_tempo = false;
  feed_blocks(analyzer, samples, run, [&](const LiveTempoState& tempo) {
    const double now = analysis_now(tempo);
    const std::optional<LiveTempoInfo> info = live_tempo_info(tempo);
    if (now > 6.0 && now < last_signal + hold - 0.05) {
      ASSERT_TRUE(info) << now;
      EXPECT_TRUE(info->locked) << now;
    } else if (now > last_signal + hold + 0.05 && now < last_signal + hold + 0.45) {
      ASSERT_TRUE(info) << now;
      EXPECT_FALSE(info->locked) << now;
      EXPECT_NEAR(info->bpm, 120.0f, 1.0f);
      EXPECT_TRUE(tempo.scheduled_beats.empty()) << now;
      seen_unlocked_tempo = true;
    } else if (now > last_signal + hold + 0.55) {
      EXPECT_FALSE(info) << now;
      EXPECT_FALSE(tempo.tempo_bpm) << now;
    }
  });
  EXPECT_TRUE(seen_unlocked_tempo);
  // Beats went on through the hold time, and none came after it.
  ASSERT_FALSE(run.beats.empty());
  EXPECT_GT(run.beats.back().time_secs, last_click + hold - 0.6);
  EXPECT_LE(run.beats.back().time_secs, last_signal + hold + 0.02);
}

// The samples of a 16-bit PCM mono WAV file at 44,100 Hz, or empty.
std::vector<float> read_mono_wav(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
  const auto u16 = [&](std::size_t at) {
    uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  const auto u32 = [&](std::size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return {};
  }
  bool pcm16_mono = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t length = u32(at + 4);
    if (at + 8 + length > bytes.size()) return {};
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && length >= 16) {
      pcm16_mono =
          u16(at + 8) == 1 && u16(at + 10) == 1 && u32(at + 12) == 44100 && u16(at + 22) == 16;
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && pcm16_mono) {
      std::vector<float> samples(length / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        int16_t v;
        std::memcpy(&v, bytes.data() + at + 8 + 2 * i, 2);
        samples[i] = static_cast<float>(v) / 32768.0f;
      }
      return samples;
    }
    at += 8 + length + (length & 1);
  }
  return {};
}

void run_sox(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"sox"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto run = platform::run_process(argv);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
}

TEST(LiveTempoThroughTheBlock, DrumPatternFileLocksWithKicksOnTheBeats) {
  // 120 BPM: a decaying 60 Hz kick on every beat (0.25 s, 0.75 s, ...), a short high-passed
  // noise hi-hat half-way between, 12 s in all.
  testing::TempDir dir;
  const std::string kick = (dir / "kick.wav").string(), hat = (dir / "hat.wav").string();
  const std::string bar = (dir / "bar.wav").string(), pattern = (dir / "pattern.wav").string();
  const std::vector<std::string> mono = {"-r", "44100", "-c", "1", "-b", "16"};
  auto with_format = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), mono.begin(), mono.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  ASSERT_NO_FATAL_FAILURE(
      run_sox(with_format({"-n"}, {kick, "synth", "0.12", "sine", "60", "fade", "q", "0.002",
                                   "0.12", "0.1", "pad", "0", "0.13"})));
  ASSERT_NO_FATAL_FAILURE(run_sox(
      with_format({"-n"}, {hat, "synth", "0.05", "whitenoise", "vol", "0.5", "highpass", "7000",
                           "fade", "q", "0.001", "0.05", "0.045", "pad", "0", "0.2"})));
  ASSERT_NO_FATAL_FAILURE(run_sox({kick, hat, bar}));
  ASSERT_NO_FATAL_FAILURE(run_sox({bar, pattern, "repeat", "23", "pad", "0.25", "0"}));
  const std::vector<float> samples = read_mono_wav(pattern);
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(12.25 * kSampleRate));

  analysis::LiveAudioAnalyzer analyzer = analysis::create_live_audio_analyzer();
  BlockRun run;
  feed_blocks(analyzer, samples, run, [](const LiveTempoState&) {});
  const std::optional<LiveTempoInfo> info = live_tempo_info(analyzer.tempo);
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->bpm, 120.0f, 1.0f);
  EXPECT_TRUE(info->locked);
  ASSERT_GE(run.beats.size(), 8u);
  for (const ScheduledBeat& beat : run.beats) {
    EXPECT_LE(off_grid(beat.time_secs, 0.25, 0.5), 0.04) << "beat at " << beat.time_secs;
  }
  // Onsets are timed at the centre of their frame. The first second is left out: the onset
  // signals' means and peaks start from 0, and the tail of the very first kick still reads
  // as an onset there.
  std::size_t kicks = 0, hats = 0;
  for (const analysis::LiveOnset& onset : run.onsets) {
    const double t = static_cast<double>(onset.index) * kHopSecs + kHalfFrameSecs;
    if (t < 1.0) continue;
    if (onset.kick_strength > 0.0f) {
      ++kicks;
      EXPECT_LE(off_grid(t, 0.25, 0.5), 0.04) << "kick at " << t;
      EXPECT_EQ(onset.hihat_strength, 0.0f) << t;
    } else if (onset.hihat_strength > 0.0f) {
      ++hats;
      EXPECT_LE(off_grid(t, 0.5, 0.5), 0.04) << "hi-hat at " << t;
    }
  }
  EXPECT_GE(kicks, 20u);
  EXPECT_GE(hats, 20u);
}

}  // namespace
}  // namespace quorvane::audio::live_tempo
