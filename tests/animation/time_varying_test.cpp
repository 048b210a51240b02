// Which items change over time: animated tracks (not constant ones, not disabled keyframes,
// not tracks of items outside the stack), video and live image layers, temporal requests,
// masks, 3D scene nodes, and the first time-varying index; the values of tracks that hold one
// value, written into the stack.
#include "animation/time_varying.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "animation/apply.h"
#include "stack_fixtures.h"

namespace quorvane::animation {
namespace {

using test::items_of;

// Builds one effect item as JSON text by plain concatenation. The params argument must be a
// complete JSON value, and extra must begin with its own comma because it lands just before the
// closing brace.
std::string fx(const std::string& id, const std::string& params = "{}",
               const std::string& type = "glow", const std::string& extra = "") {
  return R"({"kind":"effect","id":")" + id + R"(","type":")" + type +
         R"(","enabled":true,"order":0,"parameters":)" + params + extra + "}";
}

// Each pair is a keyframe's value and its disabled flag. Timestamps and interpolation keep their
// defaults, since these tests ask only whether the enabled values differ.
AnimationTrack track(const std::string& effect, std::vector<std::pair<qj::Value, bool>> keys) {
  AnimationTrack t;
  t.id = "t";
  t.effectId = effect;
  t.parameterPath = "amount";
  for (auto& [v, disabled] : keys) {
    Keyframe k;
    k.value = v;
    k.disabled = disabled;
    t.keyframes.push_back(k);
  }
  return t;
}

// Gives the index of the first varying top-level item, or nothing.
std::optional<size_t> first_of(const std::string& items, std::vector<AnimationTrack> tracks = {}) {
  auto r = collect_time_varying_targets(items_of(items), tracks);
  // The flag and the index must agree: without a varying item the index may not point into the
  // stack. For an empty stack the size is 0, so no index counts as valid.
  EXPECT_EQ(r.has_time_varying_item, r.first_time_varying_item < items_of(items).size());
  return r.has_time_varying_item ? std::optional<size_t>(r.first_time_varying_item) : std::nullopt;
}

TEST(TimeVarying, TracksThatReallyAnimate) {
  const std::string stack = "[" + fx("a") + "," + fx("b") + "," + fx("c") + "," + fx("d") + "]";
  // The effect "c" stands third in the stack, hence index 2.
  EXPECT_EQ(first_of(stack, {track("c", {{0, false}, {1, false}})}), 2u);
  EXPECT_EQ(first_of(stack, {track("c", {{1, false}, {1.0, false}, {1, false}})}), std::nullopt);
  EXPECT_EQ(first_of(stack, {track("c", {{0.5, false}, {0.5, false}})}), std::nullopt);
  // An integer beyond 2^53 and the float it converts to are one value.
  EXPECT_EQ(first_of(stack, {track("c", {{qj::Value(uint64_t{9007199254740993u}), false},
                                         {9007199254740992.0, false}})}),
            std::nullopt);
  // With the second keyframe disabled only the value 0 remains, so the track is constant.
  EXPECT_EQ(first_of(stack, {track("c", {{0, false}, {1, true}})}), std::nullopt);
  // The text "1" and the number 1 are different values, unlike 1 and 1.0 above.
  EXPECT_EQ(first_of(stack, {track("c", {{"1", false}, {1, false}})}), 2u);
  EXPECT_EQ(first_of(stack, {track("gone", {{0, false}, {1, false}})}), std::nullopt);
  EXPECT_EQ(first_of("[]"), std::nullopt);
  // The track does have two values, but its item sits in a disabled group, so it does not count.
  const std::string off_group =
      R"([{"kind":"group","id":"g","name":"G","enabled":false,"order":0,"children":[)" + fx("in") +
      "]}]";
  EXPECT_EQ(first_of(off_group, {track("in", {{0, false}, {1, false}})}), std::nullopt);
}

// A video or live source counts only together with an image layer type: the same sourceKind on a
// glow effect does not vary. The temporal switches must be real booleans, so 1 and the text "true"
// are ignored.
TEST(TimeVarying, SourcesTemporalRequestsMasksAndNodes) {
  struct Case {
    std::string item;
    bool varies;
  };
  const Case cases[] = {
      {fx("v", R"({"sourceKind":"video"})", "image"), true},
      {fx("v", R"({"sourceKind":"live"})", "ai_video"), true},
      {fx("v", R"({"sourceKind":"image"})", "image"), false},
      {fx("v", R"({"sourceKind":"video"})", "glow"), false},
      {fx("t", "{}", "temporal_frame_echo"), true},
      {fx("t", R"({"temporal":{"enabled":true}})"), true},
      {fx("t", R"({"temporal":{"enabled":1}})"), false},
      {fx("t", R"({"usesTemporalFrames":"true"})"), false},
      {fx("m", "{}", "glow",
          R"(,"mask":{"id":"k","disabled":true,"children":[)" + fx("e", "{}", "temporal_rgb_delay") +
              "]}"),
       true},
  };
  for (const Case& c : cases) {
    // A still item comes first in every stack, so a positive result has to come from the item
    // under test.
    EXPECT_EQ(first_of("[" + fx("still") + "," + c.item + "]").has_value(), c.varies) << c.item;
  }
  const std::string scene =
      R"([{"kind":"scene3d","id":"s","name":"S","enabled":true,"order":0,"cameraId":"n",)"
      R"("children":[{"id":"n","kind":"mesh","nodeType":"box","name":"N","enabled":ENABLED,)"
      R"("order":0,"parameters":{}}]}])";
  // Works on a copy of the scene, so each call finds the placeholder again. The 7 is the length of
  // ENABLED, and the search is case-sensitive, so it passes over the lower-case "enabled" keys.
  auto with = [&](const char* enabled) {
    std::string s = scene;
    s.replace(s.find("ENABLED"), 7, enabled);
    return s;
  };
  // The track targets the node "n", but the reported index is that of the top-level scene holding
  // it, 0.
  EXPECT_EQ(first_of(with("true"), {track("n", {{0, false}, {1, false}})}), 0u);
  EXPECT_EQ(first_of(with("false"), {track("n", {{0, false}, {1, false}})}), std::nullopt);
  // Ids inside a disabled mask are not collected: their tracks do not count.
  const std::string masked =
      "[" + fx("m", "{}", "glow", R"(,"mask":{"id":"k","disabled":true,"children":[)" + fx("in") + "]}") + "]";
  EXPECT_EQ(first_of(masked, {track("in", {{0, false}, {1, false}})}), std::nullopt);
}

using Tracks = std::vector<AnimationTrack>;

// Like track, but with a parameter path and real times, for tests that sample values. Keyframe ids
// follow the position in the list: k0, k1 and so on.
AnimationTrack keyed(const std::string& effect, const std::string& path,
                     std::vector<std::pair<double, qj::Value>> keys) {
  AnimationTrack t = track(effect, {});
  t.parameterPath = path;
  for (auto& [time, value] : keys) {
    Keyframe k;
    k.id = "k" + std::to_string(t.keyframes.size());
    k.timestamp = time;
    k.value = value;
    t.keyframes.push_back(k);
  }
  return t;
}

// Throws if the index is out of range or the item is not an effect. The reference points into the
// given vector, which must outlive it.
const qj::Value& params_of(const std::vector<StackItem>& items, size_t i) {
  return std::get<renderer::EffectDescriptor>(items.at(i).value).parameters;
}

// Track "a" has one keyframe, at 2 s, yet its 7 is written whatever the time. Track "b" holds 3
// and 3.0, which count as one value. The track for "gone" has no item to write to and adds none.
TEST(StaticTrackValues, OneValueTracksAreWrittenAnimatedOnesLeftToTheFrames) {
  const auto stack = items_of("[" + fx("a", R"({"amount":1})") + "," + fx("b", R"({"amount":1})") +
                              "," + fx("c", R"({"amount":1})") + "]");
  const auto out = apply_static_track_values(
      stack,
      Tracks{keyed("a", "amount", {{2.0, 7}}), keyed("b", "amount", {{0.0, 3}, {1.0, 3.0}}),
             keyed("c", "amount", {{0.0, 0}, {1.0, 10}}), keyed("gone", "amount", {{0.0, 5}})});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(params_of(out, 0).at("amount"), 7);
  EXPECT_EQ(params_of(out, 1).at("amount"), 3);
  EXPECT_EQ(params_of(out, 2).at("amount"), 1);  // animated: each frame samples it
  // The analysis of the result is that of the stack: one-value tracks do not animate.
  EXPECT_EQ(collect_time_varying_targets(out, Tracks{keyed("c", "amount", {{0.0, 0}, {1.0, 10}})})
                .first_time_varying_item,
            2u);

  // Switched off by its track: gone from the stack, as from every frame.
  const auto off = apply_static_track_values(stack, Tracks{keyed("b", "enabled", {{0.0, false}})});
  // With "b" removed, "c" moves from index 2 to index 1, so the two lines compare the same layer.
  ASSERT_EQ(off.size(), 2u);
  EXPECT_EQ(params_of(off, 1), params_of(stack, 2));

  // Nothing to write, or a track that cannot be sampled: the stack as it was.
  EXPECT_EQ(apply_static_track_values(stack, Tracks{}), stack);
  EXPECT_EQ(
      apply_static_track_values(
          stack, Tracks{keyed("a", "amount", {{std::numeric_limits<double>::quiet_NaN(), 2}})}),
      stack);
}

// The ids a frame at `t` renders: the stack prepared as an export prepares it, then the frame's
// sampled values written in.
std::vector<std::string> shown_at(const std::string& items, const Tracks& tracks, double t) {
  // Preparation comes first because the ids collected from its result decide which tracks are
  // sampled. A hidden layer missing from the prepared stack would never have its enabled track
  // read.
  const auto stack = prepare_animated_stack(items_of(items), tracks);
  std::unordered_set<std::string> ids;
  collect_stack_source_ids(stack, ids);
  auto values = sample_animation_tracks(tracks, t, ids);
  EXPECT_TRUE(values);
  std::unordered_set<std::string> shown;
  // The ids are collected again after the sampled values are applied, so a layer that its track
  // switches off at this time is no longer among them.
  collect_stack_source_ids(
      apply_animation_to_layers(stack, 0, values ? *values : SampledTrackValues{}), shown);
  std::vector<std::string> out(shown.begin(), shown.end());
  // An unordered set has no fixed order. Sorting makes the comparison stable, so the expected
  // lists in the cases must be alphabetical.
  std::sort(out.begin(), out.end());
  return out;
}

// Each case is rendered at 0 s and 1 s, the times of the two keyframes, so the expected ids follow
// the keyframe values directly.
TEST(SwitchedOnByTracks, AHiddenLayerShowsWhereItsTrackShowsIt) {
  const auto hidden = [](const std::string& extra = "") {
    std::string item = fx("h", "{}", "glow", extra);
    // Replaces the 14 characters of the first enabled entry, the layer's own, since extra text is
    // appended after it.
    item.replace(item.find(R"("enabled":true)"), 14, R"("enabled":false)");
    return item;
  };
  const std::string plain = "[" + fx("v") + "," + hidden() + "]";
  const std::string locked = "[" + fx("v") + "," + hidden(R"(,"locked":true)") + "]";
  // The group has no other child, so once "h" is hidden at 1 s the id "g" disappears as well.
  const std::string grouped =
      R"([{"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[)" + hidden() +
      "]}," + fx("v") + "]";
  const std::string masked =
      "[" + fx("v", "{}", "glow", R"(,"mask":{"id":"k","children":[)" + hidden() + "]}") + "]";
  AnimationTrack true_then_false = keyed("h", "enabled", {{0.0, true}, {1.0, false}});
  AnimationTrack false_then_true = keyed("h", "enabled", {{0.0, false}, {1.0, true}});
  AnimationTrack true_disabled = keyed("h", "enabled", {{0.0, true}, {1.0, false}});
  // Only the false keyframe stays active, so the layer is hidden at 0 s too, although a true value
  // is listed there.
  true_disabled.keyframes[0].disabled = true;
  using Ids = std::vector<std::string>;
  // The items member is a reference, so it must name one of the strings declared above, which live
  // as long as the table.
  const struct {
    const char* what;
    const std::string& items;
    Tracks tracks;
    Ids at0;
    Ids at1;
  } cases[] = {
      {"shown, then hidden", plain, {true_then_false}, {"h", "v"}, {"v"}},
      {"hidden, then shown", plain, {false_then_true}, {"v"}, {"h", "v"}},
      {"locked: its false values keep its own value, hidden",
       locked,
       {true_then_false},
       {"h", "v"},
       {"v"}},
      {"shown by one value at every time",
       plain,
       {keyed("h", "enabled", {{0.5, true}})},
       {"h", "v"},
       {"h", "v"}},
      {"never shown", plain, {keyed("h", "enabled", {{0.0, false}, {1.0, false}})}, {"v"}, {"v"}},
      {"its true keyframe disabled", plain, {true_disabled}, {"v"}, {"v"}},
      {"another layer's track", plain, {keyed("v", "enabled", {{0.0, true}})}, {"v"}, {"v"}},
      {"no track", plain, {}, {"v"}, {"v"}},
      {"inside a group (left empty, dropped)", grouped, {true_then_false}, {"g", "h", "v"}, {"v"}},
      {"inside a mask", masked, {true_then_false}, {"h", "v"}, {"v"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_at(c.items, c.tracks, 0.0), c.at0) << c.what;
    EXPECT_EQ(shown_at(c.items, c.tracks, 1.0), c.at1) << c.what;
  }
}

}  // namespace
}  // namespace quorvane::animation
