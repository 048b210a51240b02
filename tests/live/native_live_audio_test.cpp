// Native live audio bindings evaluated frame by frame against a capture session whose latest
// analysis frame the test sets, with the audio clock given.
#include "live/native_live_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "live/live_arm.h"

namespace quorvane::live {
namespace {

using animation::AnimationTrack;
using animation::KeyframeInterpolation;
using project::AudioDriverMode;
using project::PresetOverflow;
using renderer::AudioFeature;
using renderer::GeneratedKeyframe;
using renderer::HitResponse;
using renderer::LinkedBinding;
using renderer::LinkedProgramCurve;
using renderer::LinkedProgramDrift;
using renderer::MotionDirection;

// Evaluates live audio bindings one frame at a time and compares the values with results worked
// out by hand. The builders make bindings, matching tracks and onsets; prepare() validates them
// and replaces evaluation_, and at() runs one frame through the session, which returns the test's
// frame_. evaluation_ keeps levels, positions and seen hits from call to call, so the calls within
// a test depend on their order and on the clock values passed. Direct, motion and linked bindings
// are covered, followed by resets, failures and bindings that share a target.
NativeLiveAudioBinding binding(AudioFeature feature = AudioFeature::rms) {
  NativeLiveAudioBinding b;
  b.instanceId = "b1";
  b.trackId = "track-1";
  b.targetId = "fx-1";
  b.parameterPath = "amount";
  b.startTimeSeconds = 0;
  b.endTimeSeconds = 100;
  b.range = {0.0, 100.0};
  b.source.feature = feature;
  b.source.envelope = {0, 0, 1, 0};
  b.amplitudePct = 100;
  return b;
}

// One hit moves the position by 10 % of the span, which is 10 in the range 0..100. With a fixed
// strength the onset's own strength does not count.
NativeLiveAudioBinding motion_binding(AudioFeature feature = AudioFeature::onset) {
  NativeLiveAudioBinding b = binding(feature);
  b.mode = AudioDriverMode::motion;
  b.motion.hitDeltaPct = 10;
  b.motion.fixedHitStrength = true;
  return b;
}

// The binding's track, holding `value` throughout (no keyframe without one).
AnimationTrack track_for(const NativeLiveAudioBinding& b, std::optional<double> value) {
  // The ids and the path come from the binding itself, since validation needs a track that matches
  // it.
  AnimationTrack t;
  t.id = b.trackId;
  t.effectId = b.targetId;
  t.parameterPath = b.parameterPath;
  if (value) {
    animation::Keyframe k;
    k.id = "k0";
    k.value = *value;
    t.keyframes.push_back(k);
  }
  return t;
}

// The index is what tells a new onset from one already counted, so a test adds a hit by adding a
// higher index.
records::LiveOnset onset(std::uint64_t index) {
  records::LiveOnset o;
  o.index = index;
  o.strength = 1;
  return o;
}

class NativeLiveAudioTest : public ::testing::Test {
protected:
  NativeLiveAudioTest() {
    session_.latest_frame = [this]() -> std::expected<std::optional<records::LiveAudioFrame>, std::string> {
      // Stands in for a failure of the session itself, which must be told apart from a session
      // that has no frame yet.
      if (poisoned_) return std::unexpected(std::string(kLiveAudioFrameLockPoisoned));
      return frame_;
    };
    frame_.emplace();
    frame_->analysisTimeSecs = 1.0;
    frame_->tMs = 1000;
  }

  void prepare(std::vector<NativeLiveAudioBinding> bindings, std::optional<double> track_value = 0.0) {
    std::vector<AnimationTrack> tracks;
    // Each binding brings its own track, so two bindings with the same trackId give two tracks
    // with that id.
    for (const auto& b : bindings) tracks.push_back(track_for(b, track_value));
    ASSERT_TRUE(validate_native_live_audio_program(bindings, tracks));
    // A new evaluation has no history: the next frame activates each binding afresh once its
    // window is open.
    evaluation_ = prepare_live_audio_evaluation(bindings, tracks);
  }

  // The frame's values at timeline time `time` and audio clock `now`; the analysis clock
  // moves on by one step each frame.
  std::expected<std::optional<LiveAudioFrameValues>, LiveAudioEvaluationFailure> at(double time,
                                                                                     double now) {
    // Without this step forwards, a test would have to move the clock itself. A value set by a
    // test is raised too, so 0.0 is evaluated as 0.01.
    if (frame_) frame_->analysisTimeSecs += 0.01;
    return evaluate_live_audio_bindings_at(evaluation_, &session_, time, now);
  }
  // The first binding's value; NaN when it gave none.
  double value(double time, double now) {
    auto r = at(time, now);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    // An error and a closed window both give NaN, but only the error also fails the EXPECT above.
    if (!r || !*r || (*r)->list.empty()) return std::numeric_limits<double>::quiet_NaN();
    return (*r)->list.front().value;
  }
  std::string failure(double time, double now) {
    auto r = at(time, now);
    // Success gives an empty string, so a comparison with an expected message fails when no error
    // came.
    return r ? "" : r.error().message;
  }

  LiveAudioCaptureSession session_;
  std::optional<records::LiveAudioFrame> frame_;
  bool poisoned_ = false;
  LiveAudioEvaluation evaluation_;
};

TEST_F(NativeLiveAudioTest, TheWindowIsInclusiveAndDirectValuesScaleTheSpan) {
  NativeLiveAudioBinding b = binding();
  b.startTimeSeconds = 2;
  b.endTimeSeconds = 4;
  b.baselineValue = 10;
  prepare({b});
  frame_->rms = 0.5f;
  EXPECT_TRUE(std::isnan(value(1.999, 0)));
  // 10 + 0.5 x 100 = 60. Both ends of the window, 2 and 4, still give a value.
  EXPECT_EQ(value(2, 0.1), 60.0);
  EXPECT_EQ(value(4, 0.2), 60.0);
  EXPECT_TRUE(std::isnan(value(4.001, 0.3)));

  auto r = at(3, 0.4);
  ASSERT_TRUE(r && *r);
  ASSERT_EQ((*r)->list.size(), 1u);
  const NativeLiveAudioValue& v = (*r)->list[0];
  EXPECT_EQ(v.instanceId, "b1");
  EXPECT_EQ(v.targetId, "fx-1");
  EXPECT_EQ(v.parameterPath, "amount");
  // The table is keyed by target id first and then by parameter path.
  EXPECT_EQ((*r)->table.at("fx-1").at("amount"), 60.0);
}

TEST_F(NativeLiveAudioTest, SpansOfOpenRangesAndTheFloor) {
  struct Case {
    double baseline;
    double expected;  // at full level with amplitude 100 and an open range
  };
  // Without bounds the span is the size of the baseline, so -3 rises by 3 to 0 and 4 rises by 4 to
  // 8. Near zero the span is 1, or the audio could hardly move the value.
  for (const Case c : {Case{0, 1}, Case{0.00005, 1.00005}, Case{-3, 0}, Case{4, 8}}) {
    NativeLiveAudioBinding b = binding();
    b.range = {};
    b.baselineValue = c.baseline;
    prepare({b});
    frame_->rms = 1;
    EXPECT_DOUBLE_EQ(value(0, 0), c.expected) << "baseline " << c.baseline;
  }
  // Floor 1 with gain 1: the level is 0 whatever the raw value.
  NativeLiveAudioBinding b = binding();
  b.source.envelope.floor = 1;
  b.baselineValue = 5;
  prepare({b});
  frame_->rms = 1;
  // The envelope formula would be (1 x 1 - 1) / (1 - 1) here, a division of zero by zero. The
  // binding must give its baseline, not NaN.
  EXPECT_EQ(value(0, 0), 5.0);
}

TEST_F(NativeLiveAudioTest, ClosedRangesWrapMirrorOrClamp) {
  struct Case {
    PresetOverflow overflow;
    double min, max, baseline, amplitude, expected;
  };
  // At full level the raw value is the baseline plus the amplitude's share of the span. 125 % of
  // 0..10 is 12.5, which wraps to 2.5, mirrors to 7.5 or clamps to 10. Mirroring repeats every 20,
  // so 210 % gives 21 and then 1. A range of zero width gives its only value, whatever the
  // baseline.
  const Case cases[] = {
      {PresetOverflow::wrap, 0, 10, 0, 125, 2.5},    {PresetOverflow::wrap, 0, 10, 0, -5, 9.5},
      {PresetOverflow::mirror, 0, 10, 0, 125, 7.5},  {PresetOverflow::mirror, 0, 10, 0, 210, 1},
      {PresetOverflow::mirror, 0, 10, 0, -30, 3},    {PresetOverflow::clamp, 0, 10, 0, 125, 10},
      {PresetOverflow::clamp, 0, 10, 0, -5, 0},      {PresetOverflow::wrap, 5, 5, 7, 100, 5},
      {PresetOverflow::mirror, 5, 5, 3, 100, 5},
  };
  for (const Case& c : cases) {
    NativeLiveAudioBinding b = binding();
    b.overflow = c.overflow;
    b.range = {c.min, c.max};
    b.baselineValue = c.baseline;
    b.amplitudePct = c.amplitude;
    prepare({b});
    frame_->rms = 1;
    EXPECT_NEAR(value(0, 0), c.expected, 1e-9)
        << static_cast<int>(c.overflow) << " " << c.min << ".." << c.max << " amplitude " << c.amplitude;
  }
  // A lower bound alone limits only that side.
  NativeLiveAudioBinding b = binding();
  b.range = {2.0, std::nullopt};
  b.baselineValue = -10;
  b.amplitudePct = 50;
  prepare({b});
  frame_->rms = 1;
  EXPECT_EQ(value(0, 0), 2.0);
  frame_->rms = 0;
  // At level 0 the raw value is the baseline 10, and the upper bound alone brings it down to 2.
  b.range = {std::nullopt, 2.0};
  b.baselineValue = 10;
  prepare({b});
  EXPECT_EQ(value(0, 0), 2.0);
}

TEST_F(NativeLiveAudioTest, ContinuousLevelsAreSmoothedByAttackAndDecay) {
  NativeLiveAudioBinding b = binding();
  b.source.envelope.attackSec = 0.1;
  b.source.envelope.decaySec = 0.2;
  prepare({b});
  frame_->rms = 1;
  // The first step counts 1/30 s.
  const double first = 100 * (1 - std::exp(-(1.0 / 30) / 0.1));
  // 1 - exp(-1/3) is about 0.283, so the first value is about 28.3 and not the full 100.
  EXPECT_NEAR(value(0, 0), first, 1e-9);
  // A later one the time since (at most 0.5 s): the level rises towards 1 by the attack ...
  const double second = first + (100 - first) * (1 - std::exp(-0.5 / 0.1));
  // Ten seconds have passed on the audio clock, but only 0.5 s counts, which leaves the value at
  // about 99.5.
  EXPECT_NEAR(value(0, 10), second, 1e-9);
  // ... and falls by the decay.
  frame_->rms = 0;
  // 0.1 s at a decay of 0.2 s keeps exp(-0.5), about 61 % of the level, so the value is about
  // 60.4.
  EXPECT_NEAR(value(0, 10.1), second * std::exp(-0.1 / 0.2), 1e-9);
}

TEST_F(NativeLiveAudioTest, JumpHitsCountOnlyOnsetsAfterActivation) {
  prepare({motion_binding()});
  frame_->recentOnsets = {onset(1), onset(2)};
  EXPECT_EQ(value(0, 1.0), 0.0) << "onsets present at activation are no hits";
  frame_->recentOnsets = {onset(1), onset(2), onset(3), onset(4), onset(5)};
  // Activation noted index 2, so onsets 3, 4 and 5 are new: 3 x 10 = 30.
  EXPECT_DOUBLE_EQ(value(0, 1.1), 30.0);
  EXPECT_DOUBLE_EQ(value(0, 1.2), 30.0) << "each onset is a hit once";
  // Onset strengths through the envelope when the strength is not fixed.
  NativeLiveAudioBinding b = motion_binding();
  b.motion.fixedHitStrength = false;
  b.source.envelope = {0, 0, 2, 0.5};
  prepare({b});
  // With no onset at activation there is no index to compare with, so the first one to appear,
  // index 7, counts as a hit.
  frame_->recentOnsets = {};
  EXPECT_EQ(value(0, 1.0), 0.0);
  records::LiveOnset weak = onset(7);
  weak.strength = 0.375f;  // (0.75 - 0.5) / 0.5 = 0.5 of the delta
  frame_->recentOnsets = {weak};
  EXPECT_DOUBLE_EQ(value(0, 1.1), 5.0);
  // Leaving the window and coming back retakes the baselines: onset 8 was there already.
  EXPECT_TRUE(std::isnan(value(200, 1.2)));
  frame_->recentOnsets = {weak, onset(8)};
  EXPECT_DOUBLE_EQ(value(0, 1.3), 0.0) << "the position starts again from the track";
  // Onset 9 has strength 1: (1 x 2 - 0.5) / 0.5 = 3, which is limited to 1, so the hit adds the
  // whole delta of 10.
  frame_->recentOnsets = {weak, onset(8), onset(9)};
  EXPECT_DOUBLE_EQ(value(0, 1.4), 10.0);
}

TEST_F(NativeLiveAudioTest, BeatHitsComeFromTheGridTicks) {
  NativeLiveAudioBinding b = motion_binding(AudioFeature::beat);
  prepare({b});
  // The grid follows the detected beats only while a tempo is present, which is why the tempo is
  // set before the first frame.
  frame_->tempo = records::LiveTempo{120, 1, 0.5f, 0, true};
  frame_->recentBeats = {{4, 0.1f, 1.0f}};
  EXPECT_EQ(value(0, 1.0), 0.0);
  // Beat 4 was there at activation and is not counted again. Ticks 5 and 6 are new and add 10
  // each.
  frame_->recentBeats = {{6, 0.0f, 1.0f}, {5, 0.5f, 1.0f}, {4, 1.0f, 1.0f}};
  EXPECT_DOUBLE_EQ(value(0, 1.1), 20.0);
  // No tempo: no grid and no hits.
  frame_->tempo.reset();
  frame_->recentBeats = {{7, 0.0f, 1.0f}};
  // Losing the tempo adds nothing for beat 7, but the position already reached stays.
  EXPECT_DOUBLE_EQ(value(0, 1.2), 20.0);
}

TEST_F(NativeLiveAudioTest, SmoothHitsAccelerateThenDecelerate) {
  NativeLiveAudioBinding b = motion_binding();
  b.motion.hitResponse = HitResponse::smooth;
  b.motion.hitAccelSec = 0.1;
  b.motion.hitDecelSec = 0.3;
  prepare({b});
  EXPECT_EQ(value(0, 0.25), 0.0);
  frame_->recentOnsets = {onset(1)};
  // The hit starts on the clock of the frame that first sees it, 0.5 here, so the times below are
  // 0.1, 0.25 and 0.4 s into its movement.
  EXPECT_EQ(value(0, 0.5), 0.0) << "a hit of age 0 has not moved yet";
  // The speed peaks at 2 / (0.1 + 0.3) = 5 deltas per second. Rising to it over 0.1 s covers 0.5 x
  // 5 x 0.1 = 0.25 of the delta.
  EXPECT_NEAR(value(0, 0.6), 2.5, 1e-9) << "a quarter after the acceleration";
  // Half way through the deceleration: 0.25 + 2 x 0.15 / 0.4 - 0.15^2 / (0.3 x 0.4).
  EXPECT_NEAR(value(0, 0.75), 10 * (0.25 + 0.75 - 0.1875), 1e-9);
  EXPECT_FALSE(evaluation_.states[0].pending_hits.empty());
  EXPECT_NEAR(value(0, 0.9), 10.0, 1e-9) << "the whole delta after 0.4 s";
  EXPECT_TRUE(evaluation_.states[0].pending_hits.empty());
  // A finished hit is added to the position as it leaves the pending list, so the value neither
  // drops back nor counts the hit twice.
  EXPECT_NEAR(evaluation_.states[0].position, 10.0, 1e-9);
}

TEST_F(NativeLiveAudioTest, MotionStepsFromTheTrackValueAndLimitsItsTimeSteps) {
  NativeLiveAudioBinding b = motion_binding(AudioFeature::rms);
  b.motion.baseRatePctPerSec = 10;
  prepare({b}, 50.0);
  EXPECT_DOUBLE_EQ(value(0, 5.0), 50.0) << "the initialising frame does not advance";
  // 10 % of the span per second over 0.1 s is 1, so 50 becomes 51.
  EXPECT_NEAR(value(0, 5.1), 51.0, 1e-9);
  EXPECT_NEAR(value(0, 60.0), 56.0, 1e-9) << "a long gap counts 0.5 s";
  // The clock has not moved since the last frame, yet 1 ms counts: 10 x 0.001 = 0.01.
  EXPECT_NEAR(value(0, 60.0), 56.01, 1e-9) << "a step is at least 1 ms";

  // Without a number from the track the first frame counts 1/30 s from the baseline.
  prepare({b}, std::nullopt);
  EXPECT_NEAR(value(0, 5.0), 10.0 / 30, 1e-9);

  // The level drives the position by its rate.
  NativeLiveAudioBinding driven = b;
  driven.motion.baseRatePctPerSec = 0;
  driven.motion.audioRatePctPerSec = 20;
  prepare({driven}, 0.0);
  frame_->rms = 0.5f;
  EXPECT_EQ(value(0, 1.0), 0.0);
  // 20 % per second at level 0.5 is 10 per second, and 0.5 s of it gives 5.
  EXPECT_NEAR(value(0, 1.5), 5.0, 1e-9);

  // Reverse starts exactly at the track's value and runs the other way.
  b.motion.direction = MotionDirection::reverse;
  prepare({b}, 40.0);
  EXPECT_DOUBLE_EQ(value(0, 5.0), 40.0);
  // The same rate of 10 per second now counts downwards: 40 - 1 = 39.
  EXPECT_NEAR(value(0, 5.1), 39.0, 1e-9);
}

TEST_F(NativeLiveAudioTest, LinkedDriftAndCurves) {
  const auto linked_to = [](renderer::LinkedProgram::Variant program, double warp) {
    NativeLiveAudioBinding b = binding();
    b.range = {};
    b.mode = AudioDriverMode::motion;  // linked wins over the mode
    // A rate this large would show in each value below if the motion mode were followed instead of
    // the linked program.
    b.motion.baseRatePctPerSec = 1000;
    b.linked = LinkedBinding{warp, {std::move(program)}};
    return b;
  };
  LinkedProgramCurve held{2, false, {{0, 0, KeyframeInterpolation::linear}, {2, 8, KeyframeInterpolation::linear}}};
  prepare({linked_to(held, 0)});
  EXPECT_DOUBLE_EQ(value(5, 0), 8.0) << "a curve without loop holds its last value";

  LinkedProgramCurve looped{2, true,
                            {{0, 0, KeyframeInterpolation::linear},
                             {1, 5, KeyframeInterpolation::custom},
                             {2, 10, KeyframeInterpolation::linear}}};
  // The speed is 1 plus the level times the warp share, and it multiplies the whole time since the
  // window's start. A change of level therefore jumps to another point of the curve at the same
  // timeline time instead of speeding up from where it was.
  prepare({linked_to(looped, 100)});
  frame_->rms = 0;
  EXPECT_DOUBLE_EQ(value(5, 0), 5.0) << "elapsed 5 s samples 1 s";
  frame_->rms = 1;
  EXPECT_DOUBLE_EQ(value(5, 0.1), 0.0) << "twice the speed: 10 s mod 2 is 0 s";
  frame_->rms = 0.5;
  // 0.75 s lies between the points 0 and 5, and three quarters of the way is 3.75.
  EXPECT_DOUBLE_EQ(value(4.5, 0.2), 3.75) << "1.5 x 4.5 s = 6.75 mod 2 = 0.75, eased linearly";

  NativeLiveAudioBinding drift = linked_to(LinkedProgramDrift{10, 10}, 50);
  drift.baselineValue = 1;
  drift.startTimeSeconds = 1;
  prepare({drift});
  frame_->rms = 0;
  EXPECT_DOUBLE_EQ(value(6, 0), 6.0) << "baseline + 5 s x 10 / 10 s";
  frame_->rms = 1;
  // A warp of 50 at full level runs at 1.5 times the speed: 1 + 5 x 1.5 x 10 / 10 = 8.5.
  EXPECT_DOUBLE_EQ(value(6, 0.1), 8.5);
}

TEST_F(NativeLiveAudioTest, TheGeneratedCurveTrackIsTheBindingsWithCustomEasingLinear) {
  NativeLiveAudioBinding b = binding();
  // A point carries a time, a value and an interpolation but no bezier handles, so a custom point
  // has nothing to ease with and becomes linear.
  LinkedProgramCurve curve{3, false,
                           {{0, 1, KeyframeInterpolation::ease_in}, {3, 2, KeyframeInterpolation::custom}}};
  const AnimationTrack track = generated_curve_track(b, curve);
  EXPECT_EQ(track.id, "track-1");
  EXPECT_EQ(track.effectId, "fx-1");
  EXPECT_EQ(track.parameterPath, "amount");
  ASSERT_EQ(track.keyframes.size(), 2u);
  // Keyframe ids are the points' positions in the curve, written as text.
  EXPECT_EQ(track.keyframes[0].id, "0");
  EXPECT_EQ(track.keyframes[1].id, "1");
  EXPECT_EQ(track.keyframes[1].timestamp, 3.0);
  EXPECT_EQ(track.keyframes[1].value, qj::Value(2.0));
  EXPECT_EQ(track.keyframes[0].interpolation, KeyframeInterpolation::ease_in);
  EXPECT_EQ(track.keyframes[1].interpolation, KeyframeInterpolation::linear);
  EXPECT_FALSE(track.keyframes[1].bezier);
}

TEST_F(NativeLiveAudioTest, AnAnalysisClockGoingBackResetsEveryBinding) {
  NativeLiveAudioBinding smoothed = binding();
  smoothed.instanceId = "b2";
  smoothed.source.envelope.attackSec = 0.1;
  // One binding holds a motion position and the other a smoothed level, so the reset is seen on
  // both kinds of state.
  prepare({motion_binding(), smoothed});
  frame_->rms = 1;
  frame_->recentOnsets = {onset(1)};
  ASSERT_EQ(value(0, 1.0), 0.0);
  frame_->recentOnsets = {onset(1), onset(2)};
  ASSERT_DOUBLE_EQ(value(0, 1.1), 10.0);

  // at() raises this to 0.01, still below the 1.02 of the frame before, and so the clock counts as
  // having gone back.
  frame_->analysisTimeSecs = 0.0;  // the capture restarted
  frame_->recentOnsets = {onset(1), onset(2), onset(3)};
  auto r = at(0, 1.2);
  ASSERT_TRUE(r && *r);
  ASSERT_EQ((*r)->list.size(), 2u);
  // Without the reset, onset 3 would be a new hit and the position would go from 10 to 20.
  EXPECT_EQ((*r)->list[0].value, 0.0) << "activated afresh: the position from the track, onset 3 a baseline";
  // The audio clock moved 0.1 s since the last frame, but a fresh binding counts 1/30 s, so the
  // value is again about 28.3.
  EXPECT_NEAR((*r)->list[1].value, 100 * (1 - std::exp(-(1.0 / 30) / 0.1)), 1e-9)
      << "smoothing starts again from level 0 with a first step";
}

TEST_F(NativeLiveAudioTest, SessionAndClockFailures) {
  prepare({binding()});
  // No session, no frame yet: nothing this frame and no failure.
  auto none = evaluate_live_audio_bindings_at(evaluation_, nullptr, 0, 0);
  ASSERT_TRUE(none);
  // The outer result holds no error and the inner optional is empty, which keeps "nothing to
  // apply" apart from a failure.
  EXPECT_FALSE(*none);
  frame_.reset();
  none = at(0, 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  frame_.emplace();

  poisoned_ = true;
  auto poisoned = at(0, 0);
  ASSERT_FALSE(poisoned);
  // from_session separates a failed capture from a failed calculation, such as the NaN level
  // further down.
  EXPECT_TRUE(poisoned.error().from_session);
  EXPECT_EQ(poisoned.error().message, "Live audio frame lock poisoned");
  poisoned_ = false;

  // The step in at() leaves infinity as it is. The analysis time, tMs and the timeline time are
  // each made non-finite in turn and give the same message.
  frame_->analysisTimeSecs = std::numeric_limits<double>::infinity();
  EXPECT_EQ(failure(0, 0), "Native Live audio clock is not finite");
  frame_->analysisTimeSecs = 1;
  frame_->tMs = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(failure(0, 0), "Native Live audio clock is not finite");
  frame_->tMs = 0;
  EXPECT_EQ(failure(std::numeric_limits<double>::quiet_NaN(), 0), "Native Live audio clock is not finite");

  frame_->rms = std::numeric_limits<float>::quiet_NaN();
  // All clocks are finite here, so the NaN level gets as far as the parameter value and is refused
  // there.
  auto nan = at(0, 0);
  ASSERT_FALSE(nan);
  EXPECT_FALSE(nan.error().from_session);
  EXPECT_EQ(nan.error().message, "Native Live audio evaluation produced a non-finite parameter");
  frame_->rms = 0;

  session_.stopped = true;
  // The frame is still present and finite, so the stopped flag alone makes this fail.
  auto stopped = at(0, 0);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().from_session);
  EXPECT_EQ(stopped.error().message, "Native Live audio capture was stopped or failed");
  session_.stopped = false;
  session_.failed = true;
  EXPECT_EQ(failure(0, 0), "Native Live audio capture was stopped or failed");
}

TEST_F(NativeLiveAudioTest, ALaterBindingOfTheSameTargetAndPathReplacesTheTableValue) {
  NativeLiveAudioBinding first = binding();
  NativeLiveAudioBinding second = binding();
  second.instanceId = "b2";
  second.baselineValue = 20;
  // With amplitude 0 the level has no effect, and the second binding stays at its baseline of 20.
  second.amplitudePct = 0;
  prepare({first, second});
  frame_->rms = 0.5f;
  auto r = at(0, 0);
  ASSERT_TRUE(r && *r);
  ASSERT_EQ((*r)->list.size(), 2u);
  EXPECT_EQ((*r)->list[0].value, 50.0);
  EXPECT_EQ((*r)->list[1].value, 20.0);
  // The list keeps one entry per binding in program order, while the table has room for one value
  // per path, so the last binding decides it.
  EXPECT_EQ((*r)->table.at("fx-1").at("amount"), 20.0);
}

}  // namespace
}  // namespace quorvane::live
