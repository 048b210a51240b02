// Writing sampled values into stack items: the item settings and their rules, parameters,
// blend modes, masks, channel paths after colours, groups, portals, 3D scenes through their
// JSON image (and only when needed), nodes, and the pruning after the writes.
#include "animation/apply.h"

#include <gtest/gtest.h>

#include "effects/material/material_fx_parameters.h"
#include "stack_fixtures.h"

namespace quorvane::animation {
namespace {

using renderer::EffectDescriptor;
using renderer::GroupDescriptor;
using renderer::PortalDescriptor;
using renderer::Scene3DDescriptor;

using test::items_of;

// The pieces are pasted in without escaping. `extra` lands right behind the parameters object, so
// it must start with its own comma, as in `,"opacity":0.25`, and `params` must be a whole JSON
// object. Without other values the result is an enabled effect of order 0 with empty parameters.
std::string effect_json(const std::string& id, const std::string& extra = "",
                        const std::string& params = "{}") {
  return R"({"kind":"effect","id":")" + id + R"(","type":"glow","enabled":true,"order":0,)" +
         R"("parameters":)" + params + extra + "}";
}

// The camera is the scene's child 0 with the id "cam", so two tracks can reach its fov of 50: the
// scene's path children.0.parameters.fov and the node's own fov.
const std::string kScene =
    R"({"kind":"scene3d","id":"s","name":"S","enabled":true,"order":0,"cameraId":"cam",)"
    R"("children":[{"id":"cam","kind":"camera","nodeType":"perspective","name":"Camera",)"
    R"("enabled":true,"order":0,"parameters":{"fov":50}}]})";

// Each key of `entry_json` is one whole property path, dots included, and not a nested object.
// Tests add further items to the returned map by their ids. `entry` is a named local so that the
// parsed value outlives the loop over its items.
SampledTrackValues values_of(const std::string& id, const std::string& entry_json) {
  SampledTrackValues v;
  const qj::Value entry = qj::Value::parse(entry_json);
  for (auto& [path, value] : entry.items()) v[id][path] = value;
  return v;
}

// std::get throws when the item holds another kind, so a wrong kind fails the test instead of
// being misread.
const EffectDescriptor& effect(const StackItem& i) { return std::get<EffectDescriptor>(i.value); }

TEST(ApplyAnimation, ItemSettings) {
  struct OpacityCase {
    const char* value;
    std::optional<float> expected;
  };
  // A number above 1 is read as a percentage and one up to 1 as a fraction: 50 gives 0.5, but 1.5
  // gives 0.015. A negative number is written as it is, and text is ignored, so "50%" leaves the
  // 0.25 the item started with.
  for (const OpacityCase c : {OpacityCase{"50", 0.5f}, OpacityCase{"0.4", 0.4f},
                              OpacityCase{"1.5", 0.015f}, OpacityCase{"-1", -1.0f},
                              OpacityCase{"\"50%\"", 0.25f}}) {
    auto items = items_of("[" + effect_json("e", R"(,"opacity":0.25)") + "]");
    apply_track_values(items, values_of("e", std::string(R"({"opacity":)") + c.value + "}"));
    EXPECT_EQ(effect(items[0]).opacity, c.expected) << c.value;
  }
  // A locked item is switched on by animation, never off.
  auto locked = items_of("[" + effect_json("on", R"(,"locked":true)") + "," +
                         effect_json("off", R"(,"locked":true)") + "]");
  // effect_json always writes enabled as true, so the switched-off state is set on the parsed
  // item.
  std::get<EffectDescriptor>(locked[1].value).enabled = false;
  auto v = values_of("on", R"({"enabled":false})");
  v["off"]["enabled"] = true;
  apply_track_values(locked, v);
  EXPECT_TRUE(effect(locked[0]).enabled);
  EXPECT_TRUE(effect(locked[1]).enabled);

  auto channels = items_of("[" + effect_json("e") + R"(,{"kind":"portal","id":"p","role":"input",)"
                           R"("pairId":"x","name":"P","enabled":true,"order":1,"colorId":"c"}])");
  // The effect starts without channel opacities. A single animated channel brings in the whole
  // set, with 1 for the channels not named, and the 2 for green ends as 1. The portal takes
  // neither its channel nor its amount, so it must still equal a freshly parsed one.
  auto cv = values_of("e", R"({"channelOpacity.green":2})");
  cv["p"]["channelOpacity.green"] = 0.5;
  cv["p"]["amount"] = 3;
  apply_track_values(channels, cv);
  EXPECT_EQ(effect(channels[0]).channelOpacity, (pixel::ChannelOpacity{1, 1, 1, 1}));
  EXPECT_EQ(std::get<PortalDescriptor>(channels[1].value),
            std::get<PortalDescriptor>(items_of(R"([{"kind":"portal","id":"p","role":"input",)"
                                                R"("pairId":"x","name":"P","enabled":true,)"
                                                R"("order":1,"colorId":"c"}])")[0]
                                           .value));
}

TEST(ApplyAnimation, ParametersBlendModesMasksAndChannels) {
  auto items = items_of("[" + effect_json("e", R"(,"mask":{"id":"m","children":[]})",
                                          R"({"tint":"#123456","stops":[{"position":0}]})") +
                        "," + effect_json("plain") + "]");
  // The whole colour has to be written before its channel: #000000 with red 255 gives #ff0000,
  // while the other order would end in black. stops.0.position reaches into the array element that
  // is already there.
  auto v = values_of("e", R"({"blend":0.5,"amount":3,"blendMode":"screen","x.blendStyle":1,
      "mask.invert":true,"tint":"#000000","tint.$red":255,"stops.0.position":0.5})");
  // The same path "blend" that takes 0.5 above is not written when its value is text, and
  // mask.invert creates no mask on an item that has none.
  v["plain"]["blend"] = "screen";
  v["plain"]["mask.invert"] = true;
  apply_track_values(items, v);
  // The parameters are compared whole, so a blendMode, x.blendStyle or mask.invert that slipped in
  // as a parameter would show here.
  EXPECT_EQ(effect(items[0]).parameters,
            qj::Value::parse(
                R"({"tint":"#ff0000","stops":[{"position":0.5}],"blend":0.5,"amount":3})"));
  EXPECT_TRUE(effect(items[0]).mask->invert);
  EXPECT_FALSE(effect(items[0]).blendMode.has_value());
  EXPECT_EQ(effect(items[1]).parameters, qj::Value::object());
  EXPECT_FALSE(effect(items[1]).mask.has_value());
  // For "blend" the value decides: text means a blend mode, a number a plain parameter. A name
  // such as fieldBlendMode is refused even with a number.
  EXPECT_FALSE(is_plain_parameter_path("a.blend", "screen"));
  EXPECT_TRUE(is_plain_parameter_path("a.blend", 0.5));
  EXPECT_FALSE(is_plain_parameter_path("fieldBlendMode", 1));
}

// A colour kept as channel bytes (a liquid chrome tint) animated on one channel still reads as
// its effect's record, whose channels are bytes: the frame renders instead of failing.
TEST(ApplyAnimation, AnimatedChannelOfAByteColourKeepsItsRecordReadable) {
  auto items = items_of(
      R"([{"kind":"effect","id":"chrome","type":"surface","enabled":true,"order":0,)"
      R"("parameters":{"effectType":"liquid_chrome","chromeTint":[210,225,255,255]}}])");
  // Red is given on the byte scale and rounds from 127.6 to 128. Alpha is given as a fraction: 0.5
  // x 255 = 127.5, which also becomes 128. Green and blue keep their bytes.
  auto v = values_of("chrome", R"({"chromeTint.$red":127.6,"chromeTint.$alpha":0.5})");
  apply_track_values(items, v);
  auto record = effects::parse_material_fx_parameters(effect(items[0]).parameters);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->chromeTint, (std::array<uint8_t, 4>{128, 225, 255, 128}));
}

TEST(ApplyAnimation, NestedItemsAndPruning) {
  const std::string group =
      R"({"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[)" +
      effect_json("child") + "]}";
  auto items = items_of("[" + effect_json("first") + "," + group + "," +
                        effect_json("masked", R"(,"mask":{"id":"m","children":[)" +
                                                  effect_json("in-mask") + "]}") +
                        "]");
  auto v = values_of("child", R"({"enabled":false})");
  v["g"]["amount"] = 1;  // a group has no parameters
  v["in-mask"]["amount"] = 4;
  // The 1 is the index of the first top-level item to take, so "first" is left out before any
  // pruning. Of the other two the group falls away and "masked" remains.
  auto out = apply_animation_to_layers(items, 1, v);
  ASSERT_EQ(out.size(), 1u);  // the group lost its only child and is dropped
  EXPECT_EQ(effect(out[0]).mask->children[0].value.index(), 0u);
  EXPECT_EQ(effect(effect(out[0]).mask->children[0]).parameters["amount"], 4);
  EXPECT_EQ(effect(items[0]).id, "first");  // the input is unchanged
  EXPECT_TRUE(effect(std::get<GroupDescriptor>(items[1].value).children[0]).enabled);
  EXPECT_TRUE(apply_animation_to_layers(items, items.size(), v).empty());
  // Nothing disabled, but the orders descend: the result is still in order.
  auto unsorted = items_of("[" + effect_json("two") + "," + effect_json("one") + "]");
  // Both items come from effect_json with order 0, so the descending orders are set by hand.
  std::get<EffectDescriptor>(unsorted[0].value).order = 2;
  std::get<EffectDescriptor>(unsorted[1].value).order = 1;
  auto sorted = apply_animation_to_layers(unsorted, 0, {});
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(effect(sorted[0]).id, "one");
  // A start index beyond the end gives an empty result, just as one equal to the size does.
  EXPECT_TRUE(apply_animation_to_layers(items, items.size() + 3, v).empty());
}

TEST(ApplyAnimation, SceneImageOnlyWhenAMemberBeyondTheDirectOnesIsAnimated) {
  auto scene = [&] { return items_of("[" + kScene + "]"); };
  const auto& s = [](const std::vector<StackItem>& i) -> const Scene3DDescriptor& {
    return std::get<Scene3DDescriptor>(i[0].value);
  };

  auto direct = scene();
  // The counter runs on across calls, so only its difference from this value means anything.
  uint64_t before = scene_image_round_trips();
  apply_track_values(direct, values_of("s", R"({"opacity":50,"enabled":true,"blendMode":"x",
      "channelOpacity.red":0.5})"));
  EXPECT_EQ(scene_image_round_trips(), before);
  EXPECT_EQ(s(direct).opacity, 0.5f);
  EXPECT_EQ(s(direct).channelOpacity->red, 0.5f);

  auto exposure = scene();
  // Two members need the image here, yet the counter rises by one: they share a single round trip.
  apply_track_values(exposure, values_of("s", R"({"opacity":0.5,"render.exposure":1.5,
      "children.0.parameters.fov":30})"));
  EXPECT_EQ(scene_image_round_trips(), before + 1);
  EXPECT_EQ(s(exposure).render.exposure, 1.5f);
  EXPECT_EQ(s(exposure).opacity, 0.5f);
  EXPECT_EQ(s(exposure).children[0].parameters["fov"], 30);

  auto wrong = scene();
  // A number cannot stand for the render settings, so they keep their old values.
  apply_track_values(wrong, values_of("s", R"({"opacity":0.5,"render":3})"));
  EXPECT_EQ(s(wrong).render, s(scene()).render);
  EXPECT_EQ(s(wrong).opacity, 0.5f);  // the direct write stays

  // A node's own track wins over the scene's path to the same parameter; node paths are
  // plain parameters.
  auto nodes = scene();
  // Both tracks aim at the same fov, 30 from the scene and 70 from the camera, and 70 must win.
  // The camera's "enabled" lands among its parameters and leaves the node's own flag on.
  auto v = values_of("s", R"({"children.0.parameters.fov":30})");
  v["cam"]["fov"] = 70;
  v["cam"]["enabled"] = false;
  apply_track_values(nodes, v);
  EXPECT_EQ(s(nodes).children[0].parameters["fov"], 70);
  EXPECT_EQ(s(nodes).children[0].parameters["enabled"], false);
  EXPECT_TRUE(s(nodes).children[0].enabled);
}

}  // namespace
}  // namespace quorvane::animation
