// Writing stack items in the three output forms, round trips, and the nesting limit.
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "read_forms.h"
#include "renderer/stack/stack_items.h"

namespace {

namespace qj = quorvane::json;
namespace r = quorvane::renderer;
using r::StackItem;
using Items = std::vector<StackItem>;
using stack_test::expect_same_everywhere;
using stack_test::strip_position;

// Items in the written (canonical) form, one per kind and per optional member.
const char* const kCanonical[] = {
    R"({"kind":"effect","id":"e1","type":"blur","enabled":true,"parameters":{"radius":2.5},"order":1,)"
    R"("blendMode":"screen","opacity":0.5,"channelOpacity":{"red":1.0,"green":0.25,"blue":1.0,"alpha":1.0},)"
    R"("name":"Blur","mask":{"id":"m1","children":[],"source":"image","interpretation":"alpha",)"
    R"("output":{"semantic":"edge"},"invert":true,"disabled":true},"locked":true})",
    R"({"kind":"effect","id":"e2","type":"noise","enabled":false,"parameters":null,"order":0,)"
    R"("blendMode":null,"opacity":null})",
    R"({"kind":"group","id":"g1","name":"Group","enabled":true,"order":2,"blendMode":null,"opacity":null,)"
    R"("collapsed":false,"selfContained":false,"children":[]})",
    R"({"kind":"group","id":"g2","name":"Outer","enabled":true,"order":-3,"blendMode":"multiply",)"
    R"("opacity":0.1,"channelOpacity":{"red":0.5,"green":1.0,"blue":1.0,"alpha":1.0},"collapsed":true,)"
    R"("mask":{"id":"m2","children":[{"kind":"portal","id":"p0","role":"input","pairId":"x",)"
    R"("name":"In","enabled":true,"order":0,"colorId":"c","blendMode":null,"opacity":null}],)"
    R"("source":"transparent","interpretation":"luminance","output":{"semantic":"opacity"},)"
    R"("invert":false,"disabled":false},"selfContained":true,"resolutionSource":"canvas",)"
    R"("locked":true,"macro":{"controls":[1,"a"]},"children":[)"
    R"({"kind":"group","id":"g3","name":"Middle","enabled":false,"order":0,"blendMode":null,)"
    R"("opacity":null,"collapsed":false,"selfContained":false,"resolutionSource":"media","children":[)"
    R"({"kind":"group","id":"g4","name":"Inner","enabled":true,"order":1,"blendMode":null,)"
    R"("opacity":null,"collapsed":false,"selfContained":false,"children":[)"
    R"({"kind":"effect","id":"e3","type":"t","enabled":true,"parameters":[],"order":5,)"
    R"("blendMode":null,"opacity":1.0}]}]}]})",
    R"({"kind":"scene3d","id":"s1","name":"Scene","enabled":true,"order":3,"blendMode":null,)"
    R"("opacity":null,"collapsed":false,"cameraId":"cam","render":{"performanceTier":"strict60",)"
    R"("pipelineVersion":2,"tonemap":"aces","exposure":0.0,"msaaSamples":1,"outputPass":"beauty"},)"
    R"("environment":{"background":"input","backgroundColor":"#000000","gradientColorA":"#10131a",)"
    R"("gradientColorB":"#4b5870","gradientAngle":90.0,"gradientOffset":0.0,"ambientIntensity":0.85,)"
    R"("ambientColor":"#ffffff","lightingSource":"environment","environmentPreset":"product_softbox",)"
    R"("environmentIntensity":0.82,"environmentRotation":0.0,"groundShadowEnabled":false,)"
    R"("groundHeightMode":"auto","groundHeight":0.0,"groundShadowOpacity":0.55,)"
    R"("groundShadowColor":"#000000"},"children":[{"id":"cam","kind":"camera","nodeType":"perspective",)"
    R"("name":"Camera","enabled":true,"order":0,"parameters":{"fov":50}}]})",
    R"({"kind":"scene3d","id":"s2","name":"Lit","enabled":false,"order":4,"blendMode":"screen",)"
    R"("opacity":0.75,"channelOpacity":{"red":1.0,"green":1.0,"blue":1.0,"alpha":0.5},)"
    R"("mask":{"id":"m3","children":[],"source":"transparent","interpretation":"luminance",)"
    R"("output":{"semantic":"depth"},"invert":false,"disabled":false},"collapsed":true,"locked":true,)"
    R"("cameraId":"c2","render":{"performanceTier":"Balanced","pipelineVersion":7,"tonemap":"none",)"
    R"("exposure":-1.5,"msaaSamples":4,"outputPass":"normals"},"environment":{"background":"gradient",)"
    R"("backgroundColor":"#112233","gradientColorA":"#000000","gradientColorB":"#ffffff",)"
    R"("gradientAngle":45.5,"gradientOffset":0.25,"ambientIntensity":1.0,"ambientColor":"#ffeedd",)"
    R"("lightingSource":"environment","environmentPreset":"custom","environmentAssetId":"a1",)"
    R"("environmentAssetFilename":"studio.hdr","environmentIntensity":2.0,"environmentRotation":180.0,)"
    R"("groundShadowEnabled":true,"groundHeightMode":"manual","groundHeight":-0.5,)"
    R"("groundShadowOpacity":1.0,"groundShadowColor":"#101010"},"children":[]})",
    R"({"kind":"portal","id":"p1","role":"output","pairId":"pair","name":"Portal","enabled":true,)"
    R"("order":6,"colorId":"c1","blendMode":"multiply","opacity":1.0,"mask":{"id":"m4","children":[],)"
    R"("source":"transparent","interpretation":"luminance","output":{"semantic":"opacity"},)"
    R"("invert":false,"disabled":false},"locked":true})",
};

// Joins the canonical items into one JSON array without spaces, so the result can be compared byte
// for byte with compact list output. Item i of the list is kCanonical[i], and later tests rely on
// that when they index into the items read from it.
std::string canonical_list() {
  std::string s = "[";
  // The text starts as the one character "[", so a size above 1 means an item has already been
  // added and a comma is due. The first item gets none, the second is preceded by ",".
  for (const char* item : kCanonical) s += std::string(s.size() > 1 ? "," : "") + item;
  return s + "]";
}

// Each canonical string must come back unchanged after one read and one write. This fixes member
// order, the spelling of numbers (1.0, not 1) and which absent members are written as null and
// which are left out. A change to the writer's member order or to a default therefore needs a
// matching edit in kCanonical.
TEST(StackWriting, CompactTextIsTheCanonicalForm) {
  for (const char* item : kCanonical) {
    auto read = expect_same_everywhere<StackItem>(item);
    EXPECT_EQ(r::serialize_stack_item(read), item);
  }
  // The list repeats the check with the items side by side, which adds the separators between
  // items to what is compared.
  auto all = expect_same_everywhere<Items>(canonical_list());
  EXPECT_EQ(r::serialize_stack_items(all), canonical_list());
  // An empty list has no line break between its brackets, even in the indented layout.
  EXPECT_EQ(r::serialize_stack_items({}), "[]");
  EXPECT_EQ(r::serialize_stack_items({}, qj::Layout::indented), "[]");
}

// Different spellings of one record must end in the same text, so the expected side is taken from
// kCanonical rather than written out again.
TEST(StackWriting, OtherInputFormsWriteTheCanonicalForm) {
  struct Case {
    std::string input;
    std::string written;
  };
  // The expected texts are picked by position: 1 is the effect e2, 2 the group g1, 6 the portal p1
  // and 4 the scene s1. Inserting an item earlier in kCanonical shifts them. The scene case leaves
  // out "enabled" and gives empty settings, so it also pins the defaults: enabled is true, and
  // "render":{} becomes strict60, version 2, aces, exposure 0.0, 1 sample and beauty. In the
  // portal case the mask ["m4"] is filled up in the same way.
  const Case cases[] = {
      // Kind last, unknown members dropped, integers for floats, nulls for absent members.
      {R"({"id":"e2","type":"noise","enabled":false,"parameters":null,"order":0,"blendMode":null,)"
       R"("opacity":null,"name":null,"mask":null,"channelOpacity":null,"locked":false,"x":[1],"kind":"effect"})",
       kCanonical[1]},
      // Positional forms, enumerations as one-member objects, a null macro, locked false.
      {R"(["group","g1","Group",true,2,null,null,null,false,null,false,{"auto":null},false,false,null,[]])",
       kCanonical[2]},
      {R"(["portal","p1",{"output":null},"pair","Portal",true,6,"c1","multiply",1,["m4"],true])",
       kCanonical[6]},
      // Settings records and nodes from partial and positional forms.
      {R"({"kind":"scene3d","id":"s1","name":"Scene","order":3,"cameraId":"cam","render":{},)"
       R"("environment":[],"transform":{"x":1},"children":[["cam","camera","perspective","Camera",)"
       R"(true,0,{"fov":50}]]})",
       kCanonical[4]},
  };
  // The whole input is attached to the write check, because the cases have no name of their own.
  for (const auto& c : cases) {
    auto read = expect_same_everywhere<StackItem>(c.input);
    EXPECT_EQ(r::serialize_stack_item(read), c.written) << c.input;
  }
}

// Two kinds of absence are told apart here. An opacity without a usable number is still written,
// as null, while a false locked or renderLocalOutput leaves no key behind at all.
TEST(StackWriting, OptionalMembersAndNonFiniteNumbers) {
  // The result is dereferenced without a check, and the std::get below needs a group, so
  // kCanonical[2] has to stay a readable group item.
  auto item = *r::deserialize_stack_item(qj::Value::parse(kCanonical[2]));
  auto& g = std::get<r::GroupDescriptor>(item.value);
  // JSON has no spelling for NaN or infinity. Both are written as null, so the text stays valid
  // JSON, but the number itself is lost on the way.
  g.opacity = std::numeric_limits<float>::quiet_NaN();
  // Just the red channel is infinite. The other three must keep their value 1.0, which shows that
  // one bad channel does not turn the whole channelOpacity object into null.
  g.channelOpacity = quorvane::pixel::ChannelOpacity{std::numeric_limits<float>::infinity(), 1, 1, 1};
  g.resolutionSource = r::ResolutionSource::media;
  g.locked = false;
  g.renderLocalOutput = false;
  EXPECT_EQ(r::serialize_stack_item(item),
            R"({"kind":"group","id":"g1","name":"Group","enabled":true,"order":2,"blendMode":null,)"
            R"("opacity":null,"channelOpacity":{"red":null,"green":1.0,"blue":1.0,"alpha":1.0},)"
            R"("collapsed":false,"selfContained":false,"resolutionSource":"media","children":[]})");
  // The JSON value is built by another output form than the text, so the null and left-out rules
  // are checked on it separately.
  auto v = r::stack_item_to_json_value(item);
  EXPECT_TRUE(v["opacity"].is_null());
  EXPECT_TRUE(v["channelOpacity"]["red"].is_null());
  EXPECT_FALSE(v.contains("locked"));
  EXPECT_FALSE(v.contains("renderLocalOutput"));
}

// The input gives the mask after the children and with nothing but an id. The output puts the mask
// before selfContained and children and fills in its defaults, so the layout follows the writer's
// order and not the input's. Every nested array or object moves two spaces to the right, and an
// empty array stays on its key's line.
TEST(StackWriting, IndentedTextNestsMembersOneStepDeeper) {
  auto items = r::stack_items_from_text(
      R"([{"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[)"
      R"({"kind":"effect","id":"e","type":"t","enabled":true,"parameters":{"a":[1,2]},"order":0}],)"
      R"("mask":{"id":"m"}}])");
  // Stops the test here if reading failed, since the next line dereferences the result.
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(r::serialize_stack_items(*items, qj::Layout::indented), R"([
  {
    "kind": "group",
    "id": "g",
    "name": "G",
    "enabled": true,
    "order": 0,
    "blendMode": null,
    "opacity": null,
    "collapsed": false,
    "mask": {
      "id": "m",
      "children": [],
      "source": "transparent",
      "interpretation": "luminance",
      "output": {
        "semantic": "opacity"
      },
      "invert": false,
      "disabled": false
    },
    "selfContained": false,
    "children": [
      {
        "kind": "effect",
        "id": "e",
        "type": "t",
        "enabled": true,
        "parameters": {
          "a": [
            1,
            2
          ]
        },
        "order": 0,
        "blendMode": null,
        "opacity": null
      }
    ]
  }
])");
}

// The list writer takes an output that is already in the middle of a document. It writes one value
// after the pending key and indents from the depth it finds, so the items begin four spaces in
// rather than two.
TEST(StackWriting, ListsWriteIntoAnEnclosingDocument) {
  auto items = *r::stack_items_from_text(std::string("[") + kCanonical[1] + "]");
  std::string text;
  qj::TextOutput out(text, qj::Layout::indented);
  out.begin_object();
  out.key("version");
  out.u64(3);
  out.key("items");
  // The key has to be given first: the list writes its own brackets but no name for itself.
  r::write_stack_items(items, out);
  out.end_object();
  EXPECT_EQ(text, R"({
  "version": 3,
  "items": [
    {
      "kind": "effect",
      "id": "e2",
      "type": "noise",
      "enabled": false,
      "parameters": null,
      "order": 0,
      "blendMode": null,
      "opacity": null
    }
  ]
})");
  // The same call with an output that builds a JSON value instead of text.
  qj::ValueOutput value;
  value.begin_object();
  value.key("items");
  r::write_stack_items(items, value);
  value.key("items");  // a member of the same name is replaced
  // The second list is empty, so the final "[]" can come neither from the first list being kept
  // nor from the two being joined.
  r::write_stack_items({}, value);
  value.end_object();
  EXPECT_EQ(value.take().dump(), R"({"items":[]})");
}

// Compares the value form with the parsed canonical text key by key instead of as a whole, because
// their floating-point numbers differ in the last digits.
TEST(StackWriting, JsonValueHoldsTheSameMembersSortedByKey) {
  auto items = *r::stack_items_from_text(canonical_list());
  for (size_t i = 0; i < items.size(); ++i) {
    auto v = r::stack_item_to_json_value(items[i]);
    auto expected = qj::Value::parse(kCanonical[i]);
    // The same keys and texts; floats held as 32-bit values are widened exactly.
    ASSERT_EQ(v.size(), expected.size()) << kCanonical[i];
    // Equal sizes, checked just before, together with every expected key being present mean that
    // the two key sets are the same.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      ASSERT_TRUE(v.contains(it.key())) << it.key();
      if (!it->is_number_float()) continue;
      // The parsed text holds a double and the record a 32-bit float. Narrowing the expected
      // number first gives both sides the same rounding: 0.1 becomes 0.10000000149011612, while
      // 0.5 is unchanged.
      EXPECT_EQ(v[it.key()].get<double>(), static_cast<double>(it->get<float>())) << it.key();
    }
  }
  // A mask as a JSON value: members in key order once printed; 0.1f widened.
  auto g2 = r::stack_item_to_json_value(items[3]);
  // Item 3 is the group g2 with opacity 0.1. The text form writes that float as 0.1, the value
  // form prints the widened double; narrowed to 32 bits, both give the same number.
  EXPECT_EQ(g2["opacity"].dump(), "0.10000000149011612");
  // Item 0 is an effect that has a mask, which the dereference needs. The keys come out sorted
  // here, whereas the text form starts with id and children.
  EXPECT_EQ(r::serialize_mask_group(*std::get<r::EffectDescriptor>(items[0].value).mask).dump(),
            R"({"children":[],"disabled":true,"id":"m1","interpretation":"alpha","invert":true,)"
            R"("output":{"semantic":"edge"},"source":"image"})");
  EXPECT_EQ(r::stack_items_to_json_value({}).dump(), "[]");
}

// Writes the items in three ways and reads each one back. The comparison is between whole records,
// so a float that lost precision or a dropped member at any depth would show. A failed read
// compares unequal to the items, so it needs no check of its own.
TEST(StackWriting, EveryOutputFormReadsBackToTheSameRecords) {
  const auto items = *r::stack_items_from_text(canonical_list());
  // Makes sure that no item was lost on the first read; otherwise the round trips could agree on a
  // shorter list.
  ASSERT_EQ(items.size(), std::size(kCanonical));
  EXPECT_EQ(r::stack_items_from_text(r::serialize_stack_items(items)), items);
  EXPECT_EQ(r::stack_items_from_text(r::serialize_stack_items(items, qj::Layout::indented)), items);
  EXPECT_EQ(r::stack_items_from_value(r::stack_items_to_json_value(items)), items);
  // Nested groups keep their structure and order.
  const auto& outer = std::get<r::GroupDescriptor>(items[3].value);
  // Walks down g2, g3 and g4 by hand, so the nesting is checked against known ids and not just
  // against another result of the same reader.
  ASSERT_EQ(outer.children.size(), 1u);
  const auto& middle = std::get<r::GroupDescriptor>(outer.children[0].value);
  EXPECT_EQ(middle.id, "g3");
  EXPECT_EQ(std::get<r::GroupDescriptor>(middle.children[0].value).id, "g4");
}

// renderLocalOutput belongs to a render request: it is read, but no output form carries it,
// so a stack that was rendered that way and then saved reopens with the flag off.
TEST(StackWriting, RenderLocalOutputIsReadButNeverWritten) {
  // The flag is set on the outer and on the inner group, so leaving it out has to work for nested
  // groups as well.
  const auto items = *r::stack_items_from_text(
      R"([{"kind":"group","id":"g","name":"G","enabled":true,"order":0,"renderLocalOutput":true,)"
      R"("children":[{"kind":"group","id":"h","name":"H","enabled":true,"order":0,)"
      R"("renderLocalOutput":true,"children":[]}]}])");
  // Without this check the test would also pass if the reader ignored the flag, and the outputs
  // would then prove nothing.
  ASSERT_TRUE(std::get<r::GroupDescriptor>(items[0].value).renderLocalOutput);
  const std::string compact = r::serialize_stack_items(items);
  const std::string indented = r::serialize_stack_items(items, qj::Layout::indented);
  const std::string value = r::stack_items_to_json_value(items).dump();
  for (const std::string* text : {&compact, &indented, &value}) {
    EXPECT_THAT(*text, testing::Not(testing::HasSubstr("renderLocalOutput"))) << *text;
    // The three outputs are all read back as text, the value form after being dumped. A missing
    // flag must read as false for both groups.
    auto back = r::stack_items_from_text(*text);
    ASSERT_TRUE(back) << back.error();
    const auto& outer = std::get<r::GroupDescriptor>((*back)[0].value);
    EXPECT_FALSE(outer.renderLocalOutput);
    EXPECT_FALSE(std::get<r::GroupDescriptor>(outer.children[0].value).renderLocalOutput);
  }
}

// --- Nesting -----------------------------------------------------------------------------

// `groups` groups, each the only child of the one before, around one effect; as a list this
// is 1 + 2 * groups + 1 levels of arrays and objects.
std::string nested_groups(size_t groups) {
  std::string s = "[";
  // One round opens two levels, the group object and its children array. With one group the levels
  // are list, group, children and effect: 1 + 2 * 1 + 1 = 4.
  for (size_t i = 0; i < groups; ++i)
    s += R"({"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[)";
  s += R"({"kind":"effect","id":"e","type":"t","enabled":true,"parameters":null,"order":0})";
  // Closes the children array and then the group, once per round above, so the text is well formed
  // and depth is the one reason left to refuse it.
  for (size_t i = 0; i < groups; ++i) s += "]}";
  return s + "]";
}

// Items whose masks nest: each level is an effect whose mask holds the next (3 levels each).
qj::Value nested_masks(size_t levels) {
  // The innermost effect has no mask. Each round below wraps the item so far in a new effect, so
  // the value grows from the inside outwards.
  qj::Value item = {{"kind", "effect"},      {"id", "e"}, {"type", "t"}, {"enabled", true},
                    {"parameters", nullptr}, {"order", 0}};
  for (size_t i = 0; i < levels; ++i) {
    qj::Value outer = {{"kind", "effect"},      {"id", "e"}, {"type", "t"}, {"enabled", true},
                       {"parameters", nullptr}, {"order", 0}};
    // The item is moved into the mask so that the growing tree is not copied in each round. It is
    // empty of meaning afterwards until the next line gives it the new outer effect.
    outer["mask"] = {{"id", "m"}, {"children", qj::Value::array({std::move(item)})}};
    item = std::move(outer);
  }
  return qj::Value::array({std::move(item)});
}

// Pins the limit from both sides. Lists made of groups have an even number of levels, so 126 and
// 128 are the closest pair this shape can give.
TEST(StackNesting, DeepInputIsRefusedInEveryFormAtTheManifestLimit) {
  // 62 groups: 126 levels, read; 63 groups: the 128th level, refused.
  auto ok = expect_same_everywhere<Items>(nested_groups(62));
  ASSERT_EQ(ok.size(), 1u);
  const std::string deep = nested_groups(63);
  // The message from text carries a position, which is stripped before comparing; the messages for
  // values below are compared as they are.
  EXPECT_EQ(strip_position(r::stack_items_from_text(deep).error()), "recursion limit exceeded");
  // Parsing at this depth works, so the refusals that follow come from reading the stack items and
  // not from the JSON parser.
  const qj::Value deep_value = qj::Value::parse(deep);  // the command channel's parser
  EXPECT_EQ(r::stack_items_from_value(deep_value).error(), "recursion limit exceeded");
  // The value is passed once as a constant and once as a temporary, so both ways of calling are
  // covered.
  EXPECT_EQ(r::stack_items_from_value(qj::Value(deep_value)).error(), "recursion limit exceeded");

  EXPECT_TRUE(r::stack_items_from_value(nested_masks(41)));  // 1 + 3 * 41 + 1 = 125 levels
  // 42 levels of masks make 1 + 3 * 42 + 1 = 128, the same depth at which the groups are refused.
  // The limit therefore counts arrays and objects, not groups or masks.
  EXPECT_EQ(r::stack_items_from_value(nested_masks(42)).error(), "recursion limit exceeded");
  EXPECT_EQ(r::stack_items_from_text(nested_masks(42).dump())
                .error()
                .rfind("recursion limit exceeded", 0),
            0u);
}

TEST(StackNesting, VeryDeepValuesFailWithoutExhaustingTheStack) {
  // A JSON value handed in by a command may be nested arbitrarily deep. (Built in place:
  // copying such a value would itself recurse.)
  qj::Value v = qj::Value::array();
  // Points at the innermost children array. Each array receives a single push, so no later push
  // can move the element the pointer leads into. After 200000 rounds the value has 1 + 2 * 200000
  // levels.
  qj::Value* children = &v;
  for (int i = 0; i < 200000; ++i) {
    children->push_back(
        {{"kind", "group"}, {"id", "g"}, {"name", "G"}, {"enabled", true}, {"order", 0}});
    children = &(children->back()["children"] = qj::Value::array());
  }
  // The constant reading has to come first, because the next line gives the value away.
  EXPECT_EQ(r::stack_items_from_value(v).error(), "recursion limit exceeded");
  EXPECT_EQ(r::stack_items_from_value(std::move(v)).error(), "recursion limit exceeded");
  // The brackets are never closed. The expected message is still the one about depth, so the
  // reader must give up at the limit, long before it reaches the end of the text.
  std::string text(200000, '[');
  EXPECT_EQ(strip_position(r::stack_items_from_text(text).error()), "recursion limit exceeded");

  // A mask read straight from a value whose child effect has a deep parameter value.
  qj::Value mask = {{"id", "m"}, {"children", qj::Value::array()}};
  mask["children"].push_back({{"kind", "effect"},
                              {"id", "e"},
                              {"type", "t"},
                              {"enabled", true},
                              {"order", 0},
                              {"parameters", qj::Value::array()}});
  // Taken after the push, when the effect is in its final place. Parameters may hold any JSON, so
  // the depth inside them has to count too, although the records around them are shallow.
  qj::Value* deep = &mask["children"][0]["parameters"];
  for (int i = 0; i < 200000; ++i) {
    deep->push_back(qj::Value::array());
    deep = &deep->back();
  }
  // Enters at the mask instead of at a list, so this way in has to apply the limit by itself.
  EXPECT_EQ(r::parse_mask_group(mask).error(), "recursion limit exceeded");
}

}  // namespace
