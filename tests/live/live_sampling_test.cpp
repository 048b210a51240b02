// The stack of one live frame: which tracks are sampled (only those of enabled items), how
// live values beat keyframes (NaN and infinities arrive as null), keyframed `enabled`, the
// failure text, and that the run's own stack stays as it was.
#include "live/live_sampling.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/stack/stack_items.h"

namespace quorvane::live {
namespace {

namespace qj = quorvane::json;
using animation::AnimationTrack;
using animation::Keyframe;
using renderer::EffectDescriptor;
using renderer::GroupDescriptor;
using renderer::StackItem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<StackItem> items_of(const std::string& text) {
  auto items = renderer::stack_items_from_text(text);
  EXPECT_TRUE(items) << items.error();
  return items ? *items : std::vector<StackItem>{};
}

std::string fx(const std::string& id, bool enabled = true,
               const std::string& params = R"({"amount":0.25})") {
  return R"({"kind":"effect","id":")" + id + R"(","type":"glow","enabled":)" +
         (enabled ? "true" : "false") + R"(,"order":0,"parameters":)" + params + "}";
}

Keyframe key(double t, qj::Value v) {
  Keyframe k;
  k.id = "k" + std::to_string(t);
  k.timestamp = t;
  k.value = std::move(v);
  return k;
}

AnimationTrack track(std::string effect, std::string path, std::vector<Keyframe> keys) {
  AnimationTrack t;
  t.id = "t-" + effect + "-" + path;
  t.effectId = std::move(effect);
  t.parameterPath = std::move(path);
  t.keyframes = std::move(keys);
  return t;
}

// A track whose sampling always fails (a keyframe time that is not a number).
AnimationTrack broken_track(std::string effect) {
  Keyframe bad = key(kNaN, 1.0);
  bad.id = "bad";
  return track(std::move(effect), "amount", {bad, key(1.0, 2.0)});
}

const EffectDescriptor* find_effect(const std::vector<StackItem>& items, const std::string& id) {
  for (const StackItem& item : items) {
    if (const auto* e = std::get_if<EffectDescriptor>(&item.value); e && e->id == id) return e;
    if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
      if (const auto* e = find_effect(g->children, id)) return e;
    }
  }
  return nullptr;
}

std::vector<StackItem> sampled(const std::vector<StackItem>& items,
                               const std::vector<AnimationTrack>& tracks, double time,
                               const LiveParameterOverrides* overrides = nullptr) {
  auto out = sample_live_frame_stack(tracks, items, time, overrides);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : std::vector<StackItem>{};
}

TEST(LiveFrameSampling, OnlyTracksOfEnabledItemsAreSampled) {
  const auto items =
      items_of("[" + fx("on") + "," + fx("off", false) +
               R"(,{"kind":"group","id":"g","name":"G","enabled":false,"order":1,"children":[)" +
               fx("in-off-group") + "]}]");
  // The broken tracks target a disabled effect and a child of a disabled group: they are
  // never sampled, so their errors do not fail the frame.
  const auto out = sampled(items,
                           {broken_track("off"), broken_track("in-off-group"),
                            track("on", "amount", {key(0.0, 0.0), key(2.0, 1.0)})},
                           1.0);
  ASSERT_EQ(out.size(), 1u);
  const auto* on = find_effect(out, "on");
  ASSERT_NE(on, nullptr);
  EXPECT_DOUBLE_EQ(on->parameters["amount"].get<double>(), 0.5);
}

TEST(LiveFrameSampling, FailureNamesTrackEffectPathAndTime) {
  const auto items = items_of("[" + fx("on") + "]");
  auto out = sample_live_frame_stack(std::vector{broken_track("on")}, items, 1.5, nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            "Invalid keyframe interpolation for track 't-on-amount' (effect 'on', parameter "
            "'amount') at 1.500000s: keyframe 'bad' has non-finite timestamp");
  // A time that is not finite fails even for a well-formed track.
  auto at_nan = sample_live_frame_stack(
      std::vector{track("on", "amount", {key(0.0, 0.0), key(1.0, 1.0)})}, items, kNaN, nullptr);
  ASSERT_FALSE(at_nan);
  EXPECT_NE(at_nan.error().find("at NaNs: "), std::string::npos) << at_nan.error();
}

TEST(LiveFrameSampling, LiveValuesBeatKeyframes) {
  const auto items = items_of("[" + fx("a") + "," + fx("b") + "," + fx("off", false) + "]");
  const std::vector<AnimationTrack> tracks = {track("a", "amount", {key(0.0, 0.0), key(2.0, 1.0)}),
                                              track("a", "radius", {key(0.0, 4.0), key(2.0, 8.0)})};
  const LiveParameterOverrides overrides = {
      {"a", {{"amount", 0.9}, {"gain", kNaN}, {"bias", -kInf}}},
      {"b", {{"size", 3.0}}},
      {"off", {{"amount", 1.0}}},      // disabled: ignored
      {"deleted", {{"amount", 1.0}}},  // not in the stack: ignored
  };
  const auto out = sampled(items, tracks, 1.0, &overrides);
  ASSERT_EQ(out.size(), 2u);
  const auto* a = find_effect(out, "a");
  const auto* b = find_effect(out, "b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  struct Case {
    const EffectDescriptor* effect;
    const char* path;
    qj::Value expected;
  };
  const Case cases[] = {
      {a, "amount", 0.9},    // the live value, not the keyframed 0.5
      {a, "radius", 6.0},    // keyframed, no live value
      {a, "gain", nullptr},  // NaN arrives as null
      {a, "bias", nullptr},  // so does an infinity
      {b, "size", 3.0},      // a live value without a track
      {b, "amount", 0.25},   // untouched
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.effect->parameters[c.path], c.expected) << c.effect->id << " " << c.path;
  }
}

TEST(LiveFrameSampling, KeyframedEnabledFalseRemovesTheItem) {
  const auto items = items_of("[" + fx("a") + "," + fx("b") + "]");
  const std::vector<AnimationTrack> tracks = {
      track("a", "enabled", {key(0.0, true), key(1.0, false)})};
  EXPECT_EQ(sampled(items, tracks, 0.0).size(), 2u);
  const auto later = sampled(items, tracks, 1.0);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_NE(find_effect(later, "b"), nullptr);
}

// A layer hidden in the stack whose visibility track shows it is drawn where the track shows
// it; one without a true keyframe stays out.
TEST(LiveFrameSampling, KeyframedEnabledTrueShowsAHiddenItem) {
  const auto items = items_of("[" + fx("a", false) + "," + fx("b", false) + "]");
  const std::vector<AnimationTrack> tracks = {
      track("a", "enabled", {key(0.0, true), key(1.0, false)}),
      track("b", "enabled", {key(0.0, false)})};
  const auto first = sampled(items, tracks, 0.0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(find_effect(first, "a"), nullptr);
  EXPECT_TRUE(sampled(items, tracks, 1.0).empty());
}

TEST(LiveFrameSampling, EmptyStackAndUnchangedRunStack) {
  const LiveParameterOverrides overrides = {{"a", {{"amount", 1.0}}}};
  EXPECT_TRUE(
      sampled({}, {track("a", "amount", {key(0.0, 0.0), key(1.0, 1.0)})}, 0.5, &overrides).empty());

  const auto items = items_of("[" + fx("a") + "]");
  const auto before = items;
  (void)sampled(items, {track("a", "amount", {key(0.0, 0.0), key(1.0, 1.0)})}, 0.5, &overrides);
  EXPECT_EQ(items, before);
}

}  // namespace
}  // namespace quorvane::live
