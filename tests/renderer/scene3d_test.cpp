// 3D scene items: the descriptor, its render settings and environment, and scene nodes.
#include "renderer/stack/scene3d.h"

#include <gtest/gtest.h>

#include "read_forms.h"
#include "renderer/stack/stack_items.h"

namespace {

namespace qj = quorvane::json;
namespace r = quorvane::renderer;
using stack_test::expect_error_everywhere;
using stack_test::expect_same_everywhere;
using stack_test::read_forms;
using stack_test::strip_position;

// The text has no braces and no trailing comma, so a test can add its own members before closing
// the object. Anything added must therefore be empty or start with a comma, as in `,"render":{}`.
const std::string kScene = R"("kind":"scene3d","id":"s","name":"S","order":0,"cameraId":"cam")";

// Reads one item built from the shared head plus the extra members and requires the input forms to
// agree on the result. std::get throws if the item came out as another kind, so a wrong variant
// fails the test at this point.
r::Scene3DDescriptor scene_of(const std::string& members) {
  auto item = expect_same_everywhere<r::StackItem>("{" + kScene + members + "}");
  return std::get<r::Scene3DDescriptor>(item.value);
}

TEST(Scene3DSettings, DefaultsAndMemberRules) {
  // Empty objects for the two settings members must equal the default records. The `transform` key
  // is not a member of the descriptor, so its nested value has to be skipped whole without
  // disturbing the rest.
  auto s = scene_of(R"(,"render":{},"environment":{},"transform":{"x":[1,2]})");
  EXPECT_EQ(s.render, r::default_scene3d_render_settings());
  EXPECT_EQ(s.environment, r::default_scene3d_environment());
  EXPECT_TRUE(s.enabled);
  EXPECT_TRUE(s.children.empty());
  EXPECT_EQ(scene_of(""), s);  // missing keys give the default records

  EXPECT_EQ(scene_of(R"(,"render":{"exposure":2})").render.exposure, 2.0f);
  // An array supplies the members by position, so one element sets only performanceTier. Putting
  // the default tier back and comparing the whole record then proves that the other five members
  // were filled with defaults.
  auto tier = scene_of(R"(,"render":["balanced"])").render;
  EXPECT_EQ(tier.performanceTier, "balanced");
  tier.performanceTier = "strict60";
  EXPECT_EQ(tier, r::default_scene3d_render_settings());
  // Texts are stored as they came; the renderer decides what an unknown one means.
  EXPECT_EQ(scene_of(R"(,"render":{"performanceTier":"Balanced"})").render.performanceTier,
            "Balanced");
  // This member is optional, so null reads as absent. The `render` and `environment` records
  // themselves are not optional in that way: null for them is an error in the cases below.
  EXPECT_FALSE(
      scene_of(R"(,"environment":{"environmentAssetId":null})").environment.environmentAssetId);

  struct Case {
    std::string members;
    std::string error;
  };
  // Whole-number members refuse 4.0 even though it has no fraction, and the range is checked apart
  // from the type: -1 and 4294967296 (2^32, one past the u32 maximum) give "invalid value", not
  // "invalid type". In `"render":[1]` the complaint is about a string because position 0 is
  // performanceTier. The seven-element array is well typed in its first six places and fails only
  // for the extra one.
  const Case cases[] = {
      {R"(,"render":null)", "invalid type: null, expected struct Scene3DRenderSettings"},
      {R"(,"environment":null)", "invalid type: null, expected struct Scene3DEnvironment"},
      {R"(,"render":{"msaaSamples":4.0})", "invalid type: floating point `4.0`, expected u32"},
      {R"(,"render":{"msaaSamples":-1})", "invalid value: integer `-1`, expected u32"},
      {R"(,"render":{"pipelineVersion":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"(,"environment":{"gradientAngle":"90"})", "invalid type: string \"90\", expected f32"},
      {R"(,"environment":{"groundShadowEnabled":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(,"render":[1])", "invalid type: integer `1`, expected a string"},
      {R"(,"render":["a",2,"aces",0,1,"beauty",7])",
       "invalid length 7, expected 6 elements in sequence"},
      {R"(,"children":{})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    expect_error_everywhere<r::StackItem>("{" + kScene + c.members + "}", c.error);
  }
  // Only the text and content results are checked, since a JSON value holds a key once and has no
  // duplicate to report. The text error also carries a position, which is stripped before the
  // words are compared.
  auto twice =
      read_forms<r::StackItem>("{" + kScene + R"(,"render":{"tonemap":"aces","tonemap":"none"}})");
  EXPECT_EQ(strip_position(twice.text.error()), "duplicate field `tonemap`");
  EXPECT_EQ(twice.content.error(), "duplicate field `tonemap`");

  // The settings readers over a JSON value (used on their own by other subsystems).
  EXPECT_EQ(r::parse_scene3d_environment(qj::Value::parse("{}")), r::default_scene3d_environment());
  // The same surplus element gives other words here than inside an item above: reading a JSON
  // value directly says "fewer elements in array", where the item path says "6 elements in
  // sequence".
  EXPECT_EQ(r::parse_scene3d_render_settings(qj::Value::parse(R"(["a",2,"aces",0,1,"beauty",7])"))
                .error(),
            "invalid length 7, expected fewer elements in array");
  // Known keys map to their zero-based position and an unknown key maps to the number of fields.
  // With six render settings, `outputPass` is 5, and `OutputPass` gives 6 because matching is
  // case-sensitive.
  EXPECT_EQ(r::scene3d_render_settings_field_for_key("outputPass"), 5u);
  EXPECT_EQ(r::scene3d_render_settings_field_for_key("OutputPass"), 6u);
  EXPECT_EQ(r::scene3d_environment_field_for_key("groundShadowColor"), 18u);
  EXPECT_EQ(r::scene3d_environment_field_for_key("x"), 19u);
  // The `kind` tag is not counted among the descriptor's fields: there are 14 without it, so
  // `children` is 13 and an unknown key gives 14.
  EXPECT_EQ(r::scene3d_descriptor_field_for_key("children"), 13u);
  EXPECT_EQ(r::scene3d_descriptor_field_for_key("transform"), 14u);
}

TEST(Scene3DSettings, DescriptorRequiredMembers) {
  expect_error_everywhere<r::StackItem>(R"({"kind":"scene3d","id":"s","name":"S","order":0})",
                                        "missing field `cameraId`");
  expect_error_everywhere<r::StackItem>(R"({"kind":"scene3d","id":"s","order":0,"cameraId":"c"})",
                                        "missing field `name`");
  // The length counts elements after the tag: "s", "S", true and 0 make 4. The fifth place must be
  // present in an array, although the object form may leave that member out.
  expect_error_everywhere<r::StackItem>(
      R"(["scene3d","s","S",true,0])",
      "invalid length 4, expected struct Scene3DDescriptor with 14 elements");
  // Eleven elements after the tag, ending with cameraId at index 10, are enough. The positions
  // after it, render among them, fall back to their defaults.
  auto positional = expect_same_everywhere<r::StackItem>(
      R"(["scene3d","s","S",false,0,null,null,null,null,false,false,"cam"])");
  const auto& s = std::get<r::Scene3DDescriptor>(positional.value);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.cameraId, "cam");
  EXPECT_EQ(s.render, r::default_scene3d_render_settings());
}

// Compares the exact text, so member order and number style are fixed too: a whole float keeps its
// fraction, as in 0.0 and 90.0, while integers such as msaaSamples have none.
TEST(Scene3DSettings, WrittenFormsKeepEveryMember) {
  std::string out;
  r::write_scene3d_render_settings_json(r::default_scene3d_render_settings(), out);
  EXPECT_EQ(out,
            R"({"performanceTier":"strict60","pipelineVersion":2,"tonemap":"aces","exposure":0.0,)"
            R"("msaaSamples":1,"outputPass":"beauty"})");
  out.clear();
  r::write_scene3d_environment_json(r::default_scene3d_environment(), out);
  EXPECT_EQ(out,
            R"({"background":"input","backgroundColor":"#000000","gradientColorA":"#10131a",)"
            R"("gradientColorB":"#4b5870","gradientAngle":90.0,"gradientOffset":0.0,)"
            R"("ambientIntensity":0.85,"ambientColor":"#ffffff","lightingSource":"environment",)"
            R"("environmentPreset":"product_softbox","environmentIntensity":0.82,)"
            R"("environmentRotation":0.0,"groundShadowEnabled":false,"groundHeightMode":"auto",)"
            R"("groundHeight":0.0,"groundShadowOpacity":0.55,"groundShadowColor":"#000000"})");
  // The environment has 19 fields, yet the default record writes 17, because an empty optional
  // such as environmentAssetId is left out instead of being written as null.
  EXPECT_EQ(qj::Value::parse(out).size(), 17u);

  auto env = r::default_scene3d_environment();
  env.environmentAssetId = "a";
  env.gradientAngle = std::numeric_limits<float>::quiet_NaN();
  out.clear();
  r::write_scene3d_environment_json(env, out);
  // Once set, the optional member must appear in its own place between the preset and the
  // intensity, not at the end of the object.
  EXPECT_NE(
      out.find(
          R"("environmentPreset":"product_softbox","environmentAssetId":"a","environmentIntensity")"),
      std::string::npos);
  EXPECT_NE(out.find(R"("gradientAngle":null)"), std::string::npos);
  // Null is no number: a non-finite value does not read back.
  EXPECT_EQ(strip_position(qj::from_text<r::Scene3DEnvironment>(out).error()),
            "invalid type: null, expected f32");
  // The NaN has to go before the round trip: its written null cannot be read as a float, and NaN
  // never equals itself, so the final comparison could not hold.
  env.gradientAngle = 45.0f;
  out.clear();
  r::write_scene3d_environment_json(env, out);
  EXPECT_EQ(qj::from_text<r::Scene3DEnvironment>(out), env);
}

TEST(Scene3DNodes, ReadingRules) {
  // Four nodes cover both shapes and both ends of the i32 range. Here `kind` is a plain string, so
  // any text such as "k" is accepted, and in the array form it comes second, after the id. The
  // unknown key `locked` is skipped.
  auto nodes = r::deserialize_scene3d_node(qj::Value::parse(
      R"([{"id":"n","kind":"material","nodeType":"pbrMaterial","name":"M","order":2147483647,"locked":true},)"
      R"(["n2","light","point","L",false,-2147483648],)"
      R"({"id":"n3","kind":"k","nodeType":"t","name":"","order":0,"parameters":[1,"a"]},)"
      R"({"id":"n4","kind":"k","nodeType":"t","name":"","order":0,"parameters":5}])"));
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 4u);
  EXPECT_TRUE((*nodes)[0].enabled);
  // A missing `parameters` becomes JSON null; when present it may be any JSON value, as the array
  // and the bare number below show.
  EXPECT_TRUE((*nodes)[0].parameters.is_null());
  EXPECT_FALSE((*nodes)[1].enabled);
  EXPECT_EQ((*nodes)[1].order, -2147483648);
  EXPECT_EQ((*nodes)[2].parameters, qj::Value::parse(R"([1,"a"])"));
  EXPECT_EQ((*nodes)[3].parameters, 5);

  struct Case {
    std::string list;
    std::string error;
  };
  // In array form the reported length is the position of the first required element that is
  // missing, not the array's size. Four elements give 5, because `enabled` at index 4 has a
  // default and `order` at index 5 does not. One bad node, like the trailing 5, fails the whole
  // list.
  const Case cases[] = {
      {R"([{"id":"n","kind":"k","nodeType":"t","name":"N","order":2147483648}])",
       "invalid value: integer `2147483648`, expected i32"},
      {R"([{"id":"n","kind":"k","nodeType":"t","name":"N","order":1.5}])",
       "invalid type: floating point `1.5`, expected i32"},
      {R"([{"id":"n","kind":"k","nodeType":"t","name":"N","order":2.0}])",
       "invalid type: floating point `2.0`, expected i32"},
      {R"([{"id":"n","kind":"k","nodeType":"t","name":"N","order":"3"}])",
       "invalid type: string \"3\", expected i32"},
      {R"([{"kind":"k","nodeType":"t","name":"N"}])", "missing field `id`"},
      {R"([["a","b","c","d"]])", "invalid length 5, expected struct Scene3DNode with 7 elements"},
      {R"([["a","b","c","d",true]])",
       "invalid length 5, expected struct Scene3DNode with 7 elements"},
      {R"([["a","b"]])", "invalid length 2, expected struct Scene3DNode with 7 elements"},
      {R"([{"id":"n","kind":"k","nodeType":"t","name":"N","order":0},5])",
       "invalid type: integer `5`, expected struct Scene3DNode"},
      {R"({"id":"n"})", "invalid type: map, expected a sequence"},
  };
  // Each list is read once from a JSON value and once from buffered content, and both readers must
  // give identical words.
  for (const auto& c : cases) {
    EXPECT_EQ(r::deserialize_scene3d_node(qj::Value::parse(c.list)).error(), c.error) << c.list;
    EXPECT_EQ(r::deserialize_scene3d_node(*qj::parse_content(c.list)).error(), c.error) << c.list;
  }
  EXPECT_TRUE(r::deserialize_scene3d_node(qj::Value::parse("[]"))->empty());

  std::string out;
  qj::TextOutput text(out);
  // This node was read from an array without parameters. It is written as an object with all seven
  // members, the null parameters included, and that text reads back to an equal node.
  r::serialize_scene3d_node((*nodes)[1], text);
  EXPECT_EQ(out, R"({"id":"n2","kind":"light","nodeType":"point","name":"L","enabled":false,)"
                 R"("order":-2147483648,"parameters":null})");
  EXPECT_EQ(qj::from_text<r::Scene3DNode>(out), (*nodes)[1]);
}

}  // namespace
