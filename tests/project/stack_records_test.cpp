// Records of the layer stack that project readers reach: scene nodes, generated keyframes,
// linked bindings and the composite state of a layer patch.
#include <gtest/gtest.h>

#include "project_forms.h"
#include "renderer/stack/audio_bindings.h"
#include "renderer/stack/composite.h"
#include "renderer/stack/scene3d.h"

namespace {

namespace qj = quorvane::json;
namespace pf = project_forms;
using namespace quorvane::renderer;
namespace pixel = quorvane::pixel;

template <class T>
using Cases = std::vector<pf::Case<T>>;

// An object may leave out enabled and parameters and may carry unknown keys such as locked. Order
// has to be a 32-bit integer: -2147483648 is accepted, 2147483648 is one too large, and 2.0 is
// refused although it is whole.
TEST(Scene3DNodes, ReadFromContentAndOwnedValues) {
  // The array form holds four strings, then enabled, order and parameters. Enabled and parameters
  // have defaults, order has none. With four elements enabled therefore falls back and the missing
  // order is reported as length 5; with two, the third string is missing and the length is 2. Six
  // elements are enough because just parameters is left.
  pf::run<std::vector<Scene3DNode>>(
      Cases<std::vector<Scene3DNode>>{
          {"[]", ""},
          {R"([{"id":"m","kind":"material","nodeType":"pbrMaterial","name":"","order":-2147483648,"locked":1}])",
           "", "", "", "",
           [](const std::vector<Scene3DNode>& n) {
             // Left out of the input, enabled becomes true and parameters a JSON null, not an
             // empty object.
             EXPECT_TRUE(n[0].enabled);
             EXPECT_TRUE(n[0].parameters.is_null());
           }},
          {R"([["a","b","c","d",false,2]])", "", "", "", "",
           [](const std::vector<Scene3DNode>& n) { EXPECT_FALSE(n[0].enabled); }},
          {R"([["a","b","c","d",true,1,[1,"a"]]])", ""},
          {R"([["a","b","c","d"]])",
           "invalid length 5, expected struct Scene3DNode with 7 elements"},
          {R"([["a","b"]])", "invalid length 2, expected struct Scene3DNode with 7 elements"},
          {R"([{"kind":"k"}])", "missing field `id`"},
          {R"([{"id":"a","kind":"k","nodeType":"t","name":"n","order":2147483648}])",
           "invalid value: integer `2147483648`, expected i32"},
          {R"([{"id":"a","kind":"k","nodeType":"t","name":"n","order":2.0}])",
           "invalid type: floating point `2.0`, expected i32"},
          {R"([{"id":"a","kind":"k","nodeType":"t","name":"n","order":"3"}])",
           "invalid type: string \"3\", expected i32"},
          {R"([{"id":"a","kind":"k","nodeType":"t","name":"n","order":0},5])",
           "invalid type: integer `5`, expected struct Scene3DNode"},
          {"{}", "invalid type: map, expected a sequence"},
      },
      pf::owned | pf::content);
}

// Unlike a scene node, a keyframe with an unknown key is refused, even when its known members are
// valid. The array form needs exactly three elements: two and four both fail, with different
// messages.
TEST(GeneratedKeyframes, RefuseUnknownKeys) {
  pf::run<std::vector<GeneratedKeyframe>>(
      Cases<std::vector<GeneratedKeyframe>>{
          {R"([[0,1,"linear"],{"time":1,"value":2,"easing":{"step":null}}])", "", "", "", "",
           [](const std::vector<GeneratedKeyframe>& k) {
             // An easing may be a bare name or an object with the name as its key and null as the
             // value. Names are case-sensitive, so Linear fails.
             EXPECT_EQ(k[1].easing, quorvane::effects::KeyframeInterpolation::step);
           }},
          {R"([{"time":0,"value":1,"easing":"linear","hold":true}])",
           "unknown field `hold`, expected one of `time`, `value`, `easing`"},
          {R"([[0,1]])", "invalid length 2, expected struct GeneratedKeyframe with 3 elements"},
          {R"([[0,1,"linear",0]])", "invalid length 4, expected 3 elements in sequence"},
          {R"([{"time":0,"value":1,"easing":"Linear"}])",
           "unknown variant `Linear`, expected one of `linear`, `ease-in`, `ease-out`, "
           "`ease-in-out`, `step`, `custom`"},
          {R"([{"time":"0","value":1,"easing":"linear"}])",
           "invalid type: string \"0\", expected f64"},
          {"[7]", "invalid type: integer `7`, expected struct GeneratedKeyframe"},
      },
      pf::content);
}

TEST(LinkedBindings, RefuseAThirdKey) {
  const std::string program = R"({"kind":"drift","delta":1,"durationSeconds":2})";
  // Null gives no binding at all, while a null timeWarpAmount inside an object is a type error and
  // not a missing field. With {} the first missing field is the one reported. The kind of a
  // program has to be one of the listed names in lower case.
  pf::run<std::optional<LinkedBinding>>(
      Cases<std::optional<LinkedBinding>>{
          {"null", ""},
          {"{\"timeWarpAmount\":2,\"program\":" + program + "}", "", "", "", "",
           [](const std::optional<LinkedBinding>& b) { EXPECT_EQ(b->timeWarpAmount, 2.0); }},
          {"[2," + program + "]", ""},
          {"{\"timeWarpAmount\":2,\"program\":" + program + ",\"x\":0}",
           "unknown field `x`, expected `timeWarpAmount` or `program`"},
          {"{}", "missing field `timeWarpAmount`"},
          {R"({"timeWarpAmount":1})", "missing field `program`"},
          {R"({"timeWarpAmount":null})", "invalid type: null, expected f64"},
          {"[2]", "invalid length 1, expected struct LinkedBinding with 2 elements"},
          {"[2," + program + ",3]", "invalid length 3, expected fewer elements in array"},
          {R"({"timeWarpAmount":1,"program":{"kind":"Curve"}})",
           "unknown variant `Curve`, expected one of `drift`, `cycle`, `curve`"},
          {R"({"timeWarpAmount":1,"program":{"kind":2}})",
           "invalid type: integer `2`, expected variant identifier"},
      },
      pf::values);
}

TEST(LayerCompositeState, ReadsEachAcceptedForm) {
  // The array form needs all four elements, with null for an unset channelOpacity, whereas the
  // object form may leave that key out. Values are not judged here: opacity 2 and the blend mode
  // nonesuch both pass.
  pf::run<std::optional<LayerCompositeState>>(
      Cases<std::optional<LayerCompositeState>>{
          {"null", ""},
          {R"({"enabled":true,"opacity":2,"blendMode":"nonesuch"})", "", "", "", "",
           [](const std::optional<LayerCompositeState>& s) {
             EXPECT_EQ(s->opacity, 2.0f);
             EXPECT_FALSE(s->channelOpacity);
           }},
          {R"([true,0.5,"multiply",null])", ""},
          {R"([true,0.5,"multiply",[0.25,0.5]])", "", "", "", "",
           [](const std::optional<LayerCompositeState>& s) {
             // A short channel array is filled up with 1: [0.25,0.5] sets the first two channels
             // and the other two become 1.0. Five elements are too many.
             EXPECT_EQ(*s->channelOpacity, (pixel::ChannelOpacity{0.25f, 0.5f, 1.0f, 1.0f}));
           }},
          {R"({"enabled":true,"opacity":1,"blendMode":"normal","channelOpacity":{"alpha":0.5,"Red":0}})",
           "", "", "", "",
           [](const std::optional<LayerCompositeState>& s) {
             // Red with a capital is not a known key and is skipped, so its 0 has no effect and
             // alpha alone changes.
             EXPECT_EQ(*s->channelOpacity, (pixel::ChannelOpacity{1, 1, 1, 0.5f}));
           }},
          {R"([true,0.5,"multiply"])",
           "invalid length 3, expected struct LayerCompositeState with 4 elements"},
          {R"([true,0.5,"multiply",null,0])", "invalid length 5, expected fewer elements in array"},
          {"{}", "missing field `enabled`"},
          {R"({"enabled":true})", "missing field `opacity`"},
          {R"({"enabled":null,"opacity":1,"blendMode":"normal"})",
           "invalid type: null, expected a boolean"},
          {R"({"enabled":true,"opacity":"1","blendMode":"normal"})",
           "invalid type: string \"1\", expected f32"},
          {R"({"enabled":true,"opacity":1,"blendMode":"normal","channelOpacity":[1,1,1,1,1]})",
           "invalid length 5, expected fewer elements in array"},
          {R"({"enabled":true,"opacity":1,"blendMode":"normal","channelOpacity":{"red":null}})",
           "invalid type: null, expected f32"},
          {R"({"enabled":true,"opacity":1,"blendMode":"normal","channelOpacity":"x"})",
           "invalid type: string \"x\", expected struct ChannelOpacity"},
          {"1", "invalid type: integer `1`, expected struct LayerCompositeState"},
      },
      pf::values);
}

// Null and {} are not the same: null leaves the settings unset, while {} and [] give a record full
// of defaults.
TEST(BeatSettings, ReadFromManifestText) {
  // A position such as 1:21 is line and column: in the Manual case column 21 is the closing quote
  // of the value. The six-element array shows that one input can fail with different messages
  // depending on the route it is read by. Numbers are not range-checked, so a bpm of -5 passes.
  pf::run<std::optional<BeatSettings>>(
      Cases<std::optional<BeatSettings>>{
          {"null", "", "", "", "", [](const std::optional<BeatSettings>& b) { EXPECT_FALSE(b); }},
          {"{}", "", "", "", "",
           [](const std::optional<BeatSettings>& b) {
             EXPECT_EQ(
                 qj::to_text(*b),
                 R"({"tempoMode":"auto","bpm":120.0,"phaseSecs":0.0,"holdSecs":1.75,"changeConfirmSecs":0.0})");
           }},
          {"[]", "", "", "", "",
           [](const std::optional<BeatSettings>& b) { EXPECT_EQ(*b, BeatSettings{}); }},
          {R"(["manual",90])", "", "", "", "",
           [](const std::optional<BeatSettings>& b) {
             // Elements that the array does not reach keep their defaults, which is why holdSecs
             // is still 1.75.
             EXPECT_EQ(b->tempoMode, TempoMode::manual);
             EXPECT_EQ(b->bpm, 90.0f);
             EXPECT_EQ(b->holdSecs, 1.75f);
           }},
          {R"({"tempoMode":{"manual":null},"bpm":-5,"other":"x"})", ""},
          {R"({"tempoMode":"Manual"})", "unknown variant `Manual`, expected `auto` or `manual`",
           "1:21"},
          {R"({"bpm":"120"})", "invalid type: string \"120\", expected f32", "1:12"},
          {R"({"holdSecs":null})", "invalid type: null, expected f32", "1:16"},
          {R"(["auto",1,2,3,4,5])", "invalid length 6, expected fewer elements in array", "",
           "trailing characters at line 1 column 17",
           "invalid length 6, expected 5 elements in sequence"},
          {R"("auto")", "invalid type: string \"auto\", expected struct BeatSettings", "1:6"},
      },
      pf::all);
}

// Each type goes through the same input forms that its table above was run with, so both have to
// change together when a reader gains or loses a form.
TEST(StackRecords, RoundTripGeneratedRecords) {
  pf::round_trip<Scene3DNode>(pf::owned | pf::content);
  pf::round_trip<GeneratedKeyframe>(pf::content);
  pf::round_trip<LinkedBinding>(pf::values);
  pf::round_trip<LayerCompositeState>(pf::values);
  pf::round_trip<BeatSettings>(pf::all);
}

}  // namespace
