// Keyframe sampling: the easing table and the Bezier solver (including its bisection path),
// coincident keyframes, exact hits, held values, failures and their text, the id set, and the
// rounding of discrete tracks to their step.
#include "animation/sampling.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quorvane::animation {
namespace {

using KI = KeyframeInterpolation;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Keyframe key(std::string id, double t, qj::Value v, KI kind = KI::linear,
             std::optional<std::array<double, 4>> bezier = std::nullopt, bool disabled = false) {
  Keyframe k;
  k.id = std::move(id);
  k.timestamp = t;
  k.value = std::move(v);
  k.interpolation = kind;
  k.bezier = bezier;
  k.disabled = disabled;
  return k;
}

AnimationTrack track(std::vector<Keyframe> keys, std::string effect = "fx",
                     std::string path = "amount") {
  AnimationTrack t;
  t.id = "t-" + effect + "-" + path;
  t.effectId = std::move(effect);
  t.parameterPath = std::move(path);
  t.keyframes = std::move(keys);
  return t;
}

qj::Value sample(const AnimationTrack& t, double time) {
  auto r = sample_keyframe_track(t, time);
  EXPECT_TRUE(r) << (r ? "" : invalid_keyframe_interpolation_error(r.error()));
  return r && *r ? **r : qj::Value("<none>");
}

TEST(KeyframeSampling, EasingOfTheLaterKeyframeAtTheMidpoint) {
  struct Case {
    KI first;
    KI second;
    std::optional<std::array<double, 4>> bezier;
    double expected;
    double tolerance;
  };
  const Case cases[] = {
      {KI::linear, KI::linear, {}, 5.0, 0},
      {KI::linear, KI::ease_in, {}, 2.5, 0},
      {KI::linear, KI::ease_out, {}, 7.5, 0},
      {KI::linear, KI::ease_in_out, {}, 5.0, 0},
      {KI::linear, KI::step, {}, 0.0, 0},
      {KI::ease_in, KI::linear, {}, 5.0, 0},  // the later keyframe decides
      {KI::linear, KI::custom, {}, 5.0, 0},   // custom without a curve is linear
      {KI::linear, KI::custom, std::array<double, 4>{0.25, 0.1, 0.25, 1.0}, 8.024, 1e-3},
      {KI::linear, KI::custom, std::array<double, 4>{0.42, 0.0, 0.58, 1.0}, 5.0, 1e-6},
  };
  for (const Case& c : cases) {
    const auto t = track({key("a", 0, 0, c.first), key("b", 1, 10, c.second, c.bezier)});
    const qj::Value v = sample(t, 0.5);
    // A blend is a float also between integer keyframes; a step holds the earlier value.
    EXPECT_EQ(v.is_number_float(), c.second != KI::step) << v.dump();
    EXPECT_NEAR(v.get<double>(), c.expected, c.tolerance) << static_cast<int>(c.second);
  }
  const auto step = track({key("a", 0, 0), key("b", 1, 10, KI::step)});
  EXPECT_EQ(sample(step, 0.999), 0);
  EXPECT_EQ(sample(step, 1.0), 10);
}

TEST(KeyframeSampling, BezierFallsBackToBisectionWhenNewtonStalls) {
  // x1 = x2 = 1 gives X(s) = 1 - (1 - s)^3, whose slope near s = 1 is below the tolerance:
  // Newton stops at once, bisection finds s = 1 - cbrt(1e-4).
  const std::array<double, 4> curve{1.0, 0.0, 1.0, 1.0};
  const double p = 1.0 - 1e-4;
  const double s = 1.0 - std::cbrt(1e-4);
  const double expected = s * s * (3.0 - 2.0 * s);  // Y(s) of y1 = 0, y2 = 1
  EXPECT_NEAR(ease_progress(p, KI::custom, curve), expected, 1e-3);
  EXPECT_EQ(ease_progress(-0.5, KI::custom, curve), 0.0);
  EXPECT_EQ(ease_progress(1.5, KI::custom, curve), 1.0);
  EXPECT_EQ(ease_progress(1.5, KI::ease_in, std::nullopt), 2.25);  // no kind clamps
}

TEST(KeyframeSampling, CoincidentKeyframesAndExactHits) {
  // The keyframe listed later wins a cluster, before, at and after its time.
  const auto t = track({key("late-listed-first", 1.0 + 5e-10, 100), key("z", 0, 0),
                        key("second", 1.0, 7)});
  EXPECT_EQ(sample(t, 1.0), 7);
  EXPECT_EQ(sample(t, 3.0), 7);
  EXPECT_DOUBLE_EQ(sample(t, 0.5).get<double>(), 3.5);
  // Exact hits give the value as it is.
  const auto mixed = track({key("a", 0, 3), key("b", 1, "text"), key("c", 2, 5)});
  const qj::Value hit = sample(mixed, 1e-10);
  EXPECT_TRUE(hit.is_number_integer());
  EXPECT_EQ(hit, 3);
  EXPECT_EQ(sample(mixed, 1.0 - 1e-10), "text");
  EXPECT_EQ(sample(mixed, 0.5), 3);        // a string is never blended: the earlier value holds
  EXPECT_EQ(sample(mixed, 1.5), "text");
  EXPECT_EQ(sample(mixed, -4), 3);
  EXPECT_EQ(sample(mixed, 9), 5);
  EXPECT_EQ(sample(track({key("only", 2, true)}), -1), true);
}

TEST(KeyframeSampling, FailuresAndTheirText) {
  const auto nan_disabled = track({key("a", 0, 0), key("bad", kNaN, 1, KI::linear, {}, true),
                                   key("b", 1, 10)});
  EXPECT_DOUBLE_EQ(sample(nan_disabled, 0.25).get<double>(), 2.5);

  const auto nan_enabled = track({key("a", 0, 0), key("b", 1, 10), key("bad", kNaN, 1)});
  auto r = sample_keyframe_track(nan_enabled, 100.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(invalid_keyframe_interpolation_error(r.error()),
            "Invalid keyframe interpolation for track 't-fx-amount' (effect 'fx', parameter "
            "'amount') at 100.000000s: keyframe 'bad' has non-finite timestamp");

  struct TimeCase {
    double time;
    const char* text;
  };
  for (const TimeCase c : {TimeCase{kNaN, "NaN"},
                           TimeCase{std::numeric_limits<double>::infinity(), "inf"},
                           TimeCase{-std::numeric_limits<double>::infinity(), "-inf"}}) {
    auto e = sample_keyframe_track(nan_disabled, c.time);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "sample timestamp is not finite");
    EXPECT_EQ(invalid_keyframe_interpolation_error(e.error()),
              std::string("Invalid keyframe interpolation for track 't-fx-amount' (effect 'fx', "
                          "parameter 'amount') at ") +
                  c.text + "s: sample timestamp is not finite");
  }
  const auto overflow = track({key("a", 0, -1.7e308), key("b", 1, 1.7e308)});
  auto big = sample_keyframe_track(overflow, 0.75);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "numeric interpolation result is not finite");
}

TEST(KeyframeSampling, TracksOfTheIdSetLaterTrackWins) {
  const std::vector<AnimationTrack> tracks = {
      track({key("a", 0, 1)}, "fx", "amount"),
      track({key("a", 0, 2)}, "fx", "amount"),  // same item and path: replaces the first
      track({key("bad", kNaN, 0)}, "gone", "amount"),  // not in the set: never checked
      track({key("off", 0, 1, KI::linear, {}, true)}, "quiet", "amount"),
      track({}, "empty", "amount"),
  };
  auto values = sample_animation_tracks(tracks, 0.0, {"fx", "quiet", "empty"});
  ASSERT_TRUE(values) << invalid_keyframe_interpolation_error(values.error());
  ASSERT_EQ(values->size(), 1u);  // no inner map for tracks without a value
  EXPECT_EQ(values->at("fx").at("amount"), 2);
  auto none = sample_animation_tracks(tracks, 0.0, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto failing = sample_animation_tracks(tracks, 0.0, {"fx", "gone"});
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().effect_id, "gone");
}

TEST(KeyframeSampling, DiscreteTracksGiveTheirNumbersOnTheirStep) {
  struct Case {
    const char* name;
    std::optional<double> step;
    qj::Value from;
    qj::Value to;
    KI kind;
    double time;
    qj::Value expected;  // compared with its number kind: whole values are integers
  };
  const Case cases[] = {
      {"levels 2 to 8 over 2 s at 0.25 s (2.75)", 1.0, 2, 8, KI::linear, 0.25, 3},
      {"levels 2 to 8 over 2 s at 0.125 s (2.375)", 1.0, 2, 8, KI::linear, 0.125, 2},
      {"a half rounds up", 1.0, 2, 8, KI::linear, 1.0 / 6.0 + 1e-12, 3},
      {"a negative half rounds up as well", 1.0, -4, 0, KI::linear, 0.75, -2},
      {"eased", 1.0, 3, 12, KI::ease_in, 1.0, 5},  // 3 + 9 × 0.25 = 5.25
      {"a fractional step", 0.5, 0, 1, KI::linear, 0.6, 0.5},
      {"a step of 2", 2.0, 0, 10, KI::linear, 0.7, 4},  // 3.5 → 4
      {"no step: the blend as it is", std::nullopt, 2, 8, KI::linear, 0.25, 2.75},
      {"a step of 0 rounds nothing", 0.0, 2, 8, KI::linear, 0.25, 2.75},
      {"a step keyframe holds the earlier value, on the step", 1.0, 2.4, 8, KI::step, 0.25, 2},
      // A keyframe's own value between steps (a region's generated keyframe, a typed value)
      // is given on the step too, as the editor shows and renders it.
      {"on a keyframe its own value, on the step", 1.0, 9.74, 8, KI::linear, 0.0, 10},
      {"before the first keyframe", 1.0, 2.6, 8, KI::linear, -1.0, 3},
      {"after the last keyframe", 1.0, 2, 7.5, KI::linear, 3.0, 8},
      {"a number held before a text", 1.0, 2.4, "b", KI::linear, 0.25, 2},
      {"a whole multiple of the step stays as written", 2.0, 4, 8, KI::linear, 0.0, 4},
      {"a whole number between steps", 2.0, 3, 8, KI::linear, 0.0, 4},
      {"no step: a keyframe's value as it is", std::nullopt, 2.4, 8, KI::linear, 0.0, 2.4},
      {"texts are held, never rounded", 1.0, "a", "b", KI::linear, 0.25, "a"},
  };
  for (const Case& c : cases) {
    auto t = track({key("a", 0, c.from), key("b", 2, c.to, c.kind)}, "fx", "posterizeLevels");
    t.step = c.step;
    const qj::Value v = sample(t, c.time);
    EXPECT_EQ(v.dump(), c.expected.dump()) << c.name;
  }
}

TEST(KeyframeSampling, StepOfTheExportedTrackReachesTheSampledValue) {
  // A track as the page sends it: the step of a discrete parameter beside its keyframes.
  const auto read = qj::from_text<AnimationTrack>(
      R"({"id":"t","effectId":"fx","parameterPath":"posterizeLevels","step":1,"keyframes":[)"
      R"({"id":"a","timestamp":0,"value":2,"interpolation":"linear"},)"
      R"({"id":"b","timestamp":2,"value":8,"interpolation":"linear"}]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->step, 1.0);
  auto values = sample_animation_tracks(std::span(&*read, 1), 0.25, {"fx"});
  ASSERT_TRUE(values) << invalid_keyframe_interpolation_error(values.error());
  const qj::Value& v = values->at("fx").at("posterizeLevels");
  EXPECT_TRUE(v.is_number_unsigned()) << v.dump();  // an integer member reads it
  EXPECT_EQ(v, 3);
}

}  // namespace
}  // namespace quorvane::animation
