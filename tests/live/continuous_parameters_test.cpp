/*
 * Applies parameter edits by id to a stack of render items and checks which are taken in place,
 * which are refused with a rebuild error and which find no target. Small helpers build the items
 * from JSON text, and one function assembles them into a stack with a target at each kind of
 * nesting. Every case edits fresh copies of that stack, once by search and once through an index,
 * and both must agree. Expected places are JSON pointers into the stack, so the order in which
 * items are added matters. A second test calls the two comparison rules directly on pairs of
 * values.
 */
#include "live/continuous_parameters.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::live {
namespace {

using renderer::EffectDescriptor;
using renderer::GroupDescriptor;
using renderer::MaskGroup;
using renderer::PortalDescriptor;
using renderer::Scene3DDescriptor;
using renderer::Scene3DNode;
using renderer::StackItem;

qj::Value json(const char* text) { return qj::Value::parse(text); }

// Takes the children by value and moves them in, so masks and effects can be nested in one
// expression.
MaskGroup mask(std::string id, std::vector<StackItem> children, bool disabled = false) {
  MaskGroup m;
  m.id = std::move(id);
  m.children = std::move(children);
  m.disabled = disabled;
  return m;
}

// The blend mode and opacity set here are fields of the effect itself, separate from a blendMode
// member inside its parameters. 0.75 is exact in a float, so it does not pick up rounding digits
// when the stack is turned into JSON.
StackItem effect(std::string id, std::string type, const char* parameters,
                 std::optional<MaskGroup> m = std::nullopt, bool enabled = true) {
  EffectDescriptor e;
  e.id = std::move(id);
  e.type = std::move(type);
  e.enabled = enabled;
  e.parameters = json(parameters);
  e.blendMode = "normal";
  e.opacity = 0.75f;
  e.mask = std::move(m);
  return StackItem{std::move(e)};
}

// Kind and node type are separate arguments because an edit can be refused on either: the camera
// below has the kind of an editable mesh but another node type.
Scene3DNode node(std::string id, std::string kind, std::string node_type, const char* parameters) {
  Scene3DNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.nodeType = std::move(node_type);
  n.parameters = json(parameters);
  return n;
}

// Main list: a disabled effect with a disabled mask, an effect whose mask holds an effect of
// the same id, refused and plain types, a group with a masked child list, a portal with a
// mask, and a 3D scene with mesh, light and camera nodes and a mask.
std::vector<StackItem> live_stack() {
  // The position of each item is part of the pointers in the case table: blur is 0, shared 1, sort
  // 2, short-temporal 3, crop 4, feedback 5, group 6, portal 7 and scene 8. A new item belongs at
  // the end, or the pointers after it must be shifted.
  std::vector<StackItem> items;
  // The parameters mix plain numbers, numbers nested in arrays and objects, and a text, so single
  // edits can change a number, the shape or the text.
  items.push_back(effect("blur", "blur",
                         R"({"radius":4,"stops":[[0,1],[0.5,2]],"blendMode":"screen",
                             "size":7,"nested":{"a":1}})",
                         mask("blur-mask", {effect("in-disabled-mask", "noise", R"({"amount":1})")},
                              /*disabled=*/true),
                         /*enabled=*/false));
  // Both effects start with the same id, type and parameters, so only the place of the change in
  // the result shows which one was edited.
  items.push_back(effect("shared", "glow", R"({"amount":1})",
                         mask("shared-mask", {effect("shared", "glow", R"({"amount":1})")})));
  items.push_back(effect("sort", "temporal_pixel_sort", R"({"threshold":0.5})"));
  // The type lacks the underscore of the temporal_ types, so it is not refused by name; the text
  // member mode lets a case fail on its values instead.
  items.push_back(effect("short-temporal", "temporal", R"({"amount":1,"mode":"a"})"));
  items.push_back(effect("crop", "crop", R"({"x":0})"));
  items.push_back(effect("feedback", "temporal_feedback_warp", R"({"x":0})"));

  GroupDescriptor g;
  g.id = "group";
  g.name = "Group";
  g.enabled = true;
  g.children.push_back(effect("child", "vignette", R"({"amount":0.3})"));
  g.mask = mask("group-mask", {effect("group-mask-fx", "noise", R"({"amount":2})")});
  items.push_back(StackItem{std::move(g)});

  // The portal's own id is not a target; only the effect in its mask can be edited.
  PortalDescriptor p;
  p.id = "portal";
  p.pairId = "pair";
  p.mask = mask("portal-mask", {effect("portal-mask-fx", "noise", R"({"amount":3})")});
  items.push_back(StackItem{std::move(p)});

  Scene3DDescriptor s;
  s.id = "scene";
  s.name = "Scene";
  s.cameraId = "camera";
  // Holds members that may change, such as translateX, beside opacity, a text and a nested number
  // that may not, so one node serves both outcomes.
  s.children.push_back(node("mesh", "object", "primitiveMesh",
                            R"({"translateX":0,"rotationZ":0,"opacity":1,"shape":"cube",
                                "material":{"roughness":0.5}})"));
  s.children.push_back(node("text", "object", "textMesh", R"({"scale":1})"));
  s.children.push_back(node("light", "light", "pointLight", R"({"intensity":1})"));
  s.children.push_back(node("camera", "object", "camera", R"({"translateZ":5})"));
  s.mask = mask("scene-mask", {effect("scene-mask-fx", "noise", R"({"amount":4})")});
  items.push_back(StackItem{std::move(s)});
  return items;
}

// Exactly one of applied_at and error is set in each case; the test looks at applied_at first and
// reads error only when it is null.
struct Case {
  const char* what;
  const char* id;
  const char* parameters;
  // Applied: the pointer of the target's parameters in the stack's JSON value. Otherwise
  // the error text, or "" for not found.
  const char* applied_at;
  const char* error;
};

// Effects are refused with the first text and 3D scene nodes with the second, so the text also
// shows which kind of target was found.
constexpr const char* kParam = "Parameter edit requires a Live route rebuild";
constexpr const char* kScene = "Scene edit requires a Live route rebuild";

TEST(ContinuousParameters, AppliesNumberChangesInPlaceAndRefusesTheRest) {
  // Each edit carries the complete parameters, so a member left out counts as removed. In the
  // first case radius goes from 4 to 4.5, the last stop from 2 to 3 and nested a from 1 to -1; the
  // members and array lengths stay the same, so it is applied. Adding a third stop changes an
  // array's length and is refused, although all its values are numbers.
  const Case cases[] = {
      {"number inside a nested array of a disabled effect", "blur",
       R"({"radius":4.5,"stops":[[0,1],[0.5,3]],"blendMode":"screen","size":7,"nested":{"a":-1}})",
       "/0/parameters", nullptr},
      {"array element added", "blur",
       R"({"radius":4,"stops":[[0,1],[0.5,2],[1,1]],"blendMode":"screen","size":7,"nested":{"a":1}})",
       nullptr, kParam},
      {"member added", "blur",
       R"({"radius":4,"stops":[[0,1],[0.5,2]],"blendMode":"screen","size":7,"nested":{"a":1},"b":1})",
       nullptr, kParam},
      {"member removed", "blur", R"({"radius":4,"stops":[[0,1],[0.5,2]],"blendMode":"screen","size":7})",
       nullptr, kParam},
      {"member renamed", "blur",
       R"({"radius":4,"stops":[[0,1],[0.5,2]],"blendMode":"screen","size":7,"nested":{"b":1}})",
       nullptr, kParam},
      {"blend mode text", "blur",
       R"({"radius":4,"stops":[[0,1],[0.5,2]],"blendMode":"multiply","size":7,"nested":{"a":1}})",
       nullptr, kParam},
      {"number to numeric text", "blur",
       R"({"radius":4,"stops":[[0,1],[0.5,2]],"blendMode":"screen","size":"7","nested":{"a":1}})",
       nullptr, kParam},
      {"parameters no longer an object", "blur", "null", nullptr, kParam},
      {"effect in a disabled mask", "in-disabled-mask", R"({"amount":0.25})",
       "/0/mask/children/0/parameters", nullptr},
      {"main-list effect before its mask's effect of the same id", "shared", R"({"amount":9})",
       "/1/parameters", nullptr},
      {"temporal_ type refuses a pure number change", "sort", R"({"threshold":0.6})", nullptr,
       kParam},
      {"another temporal_ type", "feedback", R"({"x":1})", nullptr, kParam},
      {"type temporal is judged by the general rule", "short-temporal",
       R"({"amount":2,"mode":"a"})", "/3/parameters", nullptr},
      {"type temporal with a text change", "short-temporal", R"({"amount":1,"mode":"b"})",
       nullptr, kParam},
      {"refused type crop", "crop", R"({"x":1})", nullptr, kParam},
      {"group child", "child", R"({"amount":0.4})", "/6/children/0/parameters", nullptr},
      {"group mask effect", "group-mask-fx", R"({"amount":5})", "/6/mask/children/0/parameters",
       nullptr},
      {"portal mask effect", "portal-mask-fx", R"({"amount":5})",
       "/7/mask/children/0/parameters", nullptr},
      {"scene mask effect", "scene-mask-fx", R"({"amount":5})", "/8/mask/children/0/parameters",
       nullptr},
      {"node translateX and rotationZ", "mesh",
       R"({"translateX":0.5,"rotationZ":90,"opacity":1,"shape":"cube","material":{"roughness":0.5}})",
       "/8/children/0/parameters", nullptr},
      {"text mesh scale", "text", R"({"scale":2})", "/8/children/1/parameters", nullptr},
      {"node opacity", "mesh",
       R"({"translateX":0,"rotationZ":0,"opacity":0.5,"shape":"cube","material":{"roughness":0.5}})",
       nullptr, kScene},
      {"node nested material number", "mesh",
       R"({"translateX":0,"rotationZ":0,"opacity":1,"shape":"cube","material":{"roughness":0.7}})",
       nullptr, kScene},
      {"node text member", "mesh",
       R"({"translateX":0,"rotationZ":0,"opacity":1,"shape":"sphere","material":{"roughness":0.5}})",
       nullptr, kScene},
      {"light node", "light", R"({"intensity":2})", nullptr, kScene},
      {"object node that is no mesh", "camera", R"({"translateZ":6})", nullptr, kScene},
      {"group id", "group", R"({"amount":1})", nullptr, ""},
      {"portal id", "portal", R"({"amount":1})", nullptr, ""},
      {"3D scene item id", "scene", R"({"amount":1})", nullptr, ""},
      {"mask id", "group-mask", R"({"amount":1})", nullptr, ""},
      {"unknown id", "nothing", R"({"amount":1})", nullptr, ""},
  };
  const std::vector<StackItem> original = live_stack();
  const std::string original_text = renderer::serialize_stack_items(original);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps an applied edit from becoming the starting point of the
    // next.
    std::vector<StackItem> items = original;
    const ContinuousParameterChange change{c.id, json(c.parameters)};
    // The result has three outcomes: true for applied, false for an id without a target, and an
    // error for a target that refuses the change.
    const auto result = apply_continuous_parameter_change(items, change);
    {
      // The indexed targets of a batch act exactly like the search.
      std::vector<StackItem> indexed = original;
      // The index is built from the copy before the edit and must write through to it; comparing
      // the stacks as well as the results catches an edit that reports success but lands
      // elsewhere.
      EXPECT_EQ(ContinuousTargets(indexed).apply(change), result);
      EXPECT_EQ(indexed, items);
    }
    if (c.applied_at) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_TRUE(*result);
      // The target's whole parameters value is replaced and nothing else changes.
      qj::Value expected = renderer::stack_items_to_json_value(original);
      // For the group child, /6/children/0/parameters becomes {"amount":0.4} in a copy of the
      // untouched stack's JSON.
      expected[qj::Value::json_pointer(c.applied_at)] = change.parameters;
      EXPECT_EQ(renderer::stack_items_to_json_value(items), expected);
    } else {
      // The ids of groups, portals, scenes and masks exist in the stack but end here, just like an
      // unknown id.
      if (*c.error == '\0') {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_FALSE(*result);
      } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
      }
      // Runs for refused and unfound edits alike, so a refusal may not leave some of the numbers
      // already written.
      EXPECT_EQ(renderer::serialize_stack_items(items), original_text);
    }
  }
}

TEST(ContinuousParameters, ValueAndTransformTests) {
  struct ValueCase {
    const char* current;
    const char* next;
    bool value_change;
    bool transform_change;
  };
  // Any number may replace any other, whatever its sign or size, but true to false is a refused
  // change and [2] to 2 alters the shape. The transform rule is narrower: it takes objects only,
  // so null and [] pass the value rule alone. Changing scale from 1 to 2.5 passes both, while
  // rotation without an axis, or scale given as an array, passes only the value rule. A text
  // member such as name does no harm as long as it stays equal.
  const ValueCase cases[] = {
      {"7", "7.5", true, false},
      {"-3", "18446744073709551615", true, false},
      {"7", "\"7\"", false, false},
      {"null", "null", true, false},
      {"null", "0", false, false},
      {"true", "false", false, false},
      {"\"a\"", "\"a\"", true, false},
      {"[]", "[]", true, false},
      {"[1,[2]]", "[1,[3]]", true, false},
      {"[1,[2]]", "[1,2]", false, false},
      {"{}", "{}", true, true},
      {R"({"a":1})", R"({"b":1})", false, false},
      {R"({"scale":1,"translateY":0})", R"({"scale":2.5,"translateY":-1})", true, true},
      {R"({"rotationX":1,"name":"n"})", R"({"rotationX":1,"name":"n"})", true, true},
      {R"({"rotation":1})", R"({"rotation":2})", true, false},
      {R"({"scale":[1,1]})", R"({"scale":[2,2]})", true, false},
      {R"({"scaleX":1,"opacity":1})", R"({"scaleX":2,"opacity":0.5})", true, false},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + c.next);
    EXPECT_EQ(is_continuous_value_change(json(c.current), json(c.next)), c.value_change);
    EXPECT_EQ(is_continuous_transform_change(json(c.current), json(c.next)), c.transform_change);
  }
}

}  // namespace
}  // namespace quorvane::live
