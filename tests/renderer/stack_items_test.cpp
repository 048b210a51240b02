// Stack items: the "kind" tag, the four descriptors, masks and the writers, in every input
// and output form.
#include "renderer/stack/stack_items.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "read_forms.h"

namespace {

namespace qj = quorvane::json;
namespace r = quorvane::renderer;
using r::StackItem;
using Items = std::vector<StackItem>;
using stack_test::expect_error_everywhere;
using stack_test::expect_same_everywhere;
using stack_test::read_forms;
using stack_test::strip_position;

// Shared tail of the unknown-kind message. The order of the names matters as well: it is the
// variant numbering, from effect at 0 to portal at 3.
constexpr const char* kKinds = "expected one of `effect`, `group`, `scene3d`, `portal`";

// A complete, valid effect. Tests use it where an item must not be the cause of a failure.
const char* const kEffect =
    R"({"kind":"effect","id":"e","type":"blur","enabled":true,"parameters":{},"order":0})";

// Wraps a single item in brackets, because the tests read `Items`, which accepts only a sequence
// at the top.
std::string list_of(const std::string& item) {
  return "[" + item + "]";
}

// Returns a reference into the item, so the item must outlive its use. std::get throws if the item
// holds another kind, which fails the calling test.
const r::EffectDescriptor& effect(const StackItem& i) {
  return std::get<r::EffectDescriptor>(i.value);
}
const r::GroupDescriptor& group(const StackItem& i) {
  return std::get<r::GroupDescriptor>(i.value);
}

// --- The kind tag ------------------------------------------------------------------------

TEST(StackItemKind, FaultsGiveTheSameErrorInEveryForm) {
  struct Case {
    std::string json;
    std::string error;
  };
  // Spelled with a capital E: kinds are matched exactly, so this is an unknown variant and not an
  // effect.
  const std::string unknown_effect = std::string("unknown variant `Effect`, ") + kKinds;
  // A missing tag and a bad tag are different faults. `Kind` or `KIND` is just an unknown key, so
  // the tag counts as missing, and so it does for an empty array, whose first element would be the
  // tag. A `kind` that is present but null, or of another type, is a type error instead. An item
  // that is neither object nor array fails earlier, before any tag is looked for.
  const Case cases[] = {
      {R"([{"id":"e","type":"t"}])", "missing field `kind`"},
      {R"([{"Kind":"effect","id":"e"}])", "missing field `kind`"},
      {R"([{"KIND":"effect"}])", "missing field `kind`"},
      {R"([{"kind":"Effect"}])", unknown_effect},
      {R"([{"kind":""}])", std::string("unknown variant ``, ") + kKinds},
      {R"([{"kind":null}])", "invalid type: null, expected variant identifier"},
      {R"([{"kind":true}])", "invalid type: boolean `true`, expected variant identifier"},
      {R"([{"kind":-1}])", "invalid type: integer `-1`, expected variant identifier"},
      {R"([{"kind":1.0}])", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"([{"kind":["effect"]}])", "invalid type: sequence, expected variant identifier"},
      {"[[]]", "missing field `kind`"},
      {"[null]", "invalid type: null, expected internally tagged enum StackItem"},
      {"[3]", "invalid type: integer `3`, expected internally tagged enum StackItem"},
      {R"(["effect"])",
       "invalid type: string \"effect\", expected internally tagged enum StackItem"},
      {R"({"kind":"effect"})", "invalid type: map, expected a sequence"},
      // The third item fails the whole list.
      {"[" + std::string(kEffect) + "," + kEffect + R"(,{"kind":"Effect"}])", unknown_effect},
      // The kind is matched first: its error wins over any member's.
      {R"([{"id":5,"kind":"Effect"}])", unknown_effect},
      {R"([{"kind":"effect","id":5}])", "invalid type: integer `5`, expected a string"},
  };
  // Every case has to produce the same words in each input form, so a change to one reader's
  // wording shows up here.
  for (const auto& c : cases) expect_error_everywhere<Items>(c.json, c.error);
}

// The same number is refused or accepted depending on where the item stands, so this test pins
// both sides of that boundary.
TEST(StackItemKind, ANumberIsTheVariantOnlyAmongTheChildrenOfAnItem) {
  // At the top of a list from text or a value: a type error (with the position in text).
  const std::string top =
      R"([{"kind":0,"id":"e","type":"t","enabled":true,"parameters":null,"order":0}])";
  // The forms are inspected one by one because they do not all agree here: the three checked below
  // refuse the number, whereas buffered content takes a number as the variant index.
  auto f = read_forms<Items>(top);
  ASSERT_FALSE(f.text);
  EXPECT_EQ(strip_position(f.text.error()),
            "invalid type: integer `0`, expected variant identifier");
  EXPECT_EQ(f.borrowed.error(), "invalid type: integer `0`, expected variant identifier");
  EXPECT_EQ(f.owned.error(), "invalid type: integer `0`, expected variant identifier");

  // Among a group's children and a mask's children (buffered content): the variant number.
  auto in_group = expect_same_everywhere<Items>(
      R"([{"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[)"
      R"({"kind":0,"id":"e","type":"t","enabled":true,"parameters":null,"order":0},)"
      R"({"kind":3,"id":"p","role":"input","pairId":"x","name":"P","enabled":true,"order":1,)"
      R"("colorId":"c"}]}])");
  // The sizes are asserted before the elements are indexed, so a short result ends the test
  // instead of reading past the end.
  ASSERT_EQ(in_group.size(), 1u);
  ASSERT_EQ(group(in_group[0]).children.size(), 2u);
  EXPECT_EQ(effect(group(in_group[0]).children[0]).id, "e");
  // The number 3 selects the portal, the last of the four kinds, just as 0 selected the effect
  // before it.
  EXPECT_TRUE(std::holds_alternative<r::PortalDescriptor>(group(in_group[0]).children[1].value));

  // The mask's child is an array whose first element, 1, is the variant number for a group. All
  // fifteen group members follow it by position, ending with the empty children list.
  auto in_mask = expect_same_everywhere<Items>(
      R"([{"kind":"effect","id":"e","type":"t","enabled":true,"parameters":null,"order":0,)"
      R"("mask":{"id":"m","children":[[1,"g","G",true,0,null,null,null,false,null,false,)"
      R"("auto",false,false,null,[]]]}}])");
  ASSERT_EQ(in_mask.size(), 1u);
  EXPECT_TRUE(
      std::holds_alternative<r::GroupDescriptor>(effect(in_mask[0]).mask->children[0].value));

  // Only 0 to 3 are valid, so 7 is a value error that names the range, in contrast to the type
  // error a number gets at the top of a list.
  expect_error_everywhere<Items>(
      R"([{"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[{"kind":7}]}])",
      "invalid value: integer `7`, expected variant index 0 <= i < 4");

  // A mask read straight from a JSON value holds its children at the top of that value.
  auto mask = r::parse_mask_group(qj::Value::parse(
      R"({"id":"m","children":[{"kind":0,"id":"e","type":"t","enabled":true,"parameters":null,"order":0}]})"));
  // The children are read here without an enclosing item and so without buffering, which brings
  // back the strict rule: the number 0 that works inside an item's mask is refused.
  ASSERT_FALSE(mask);
  EXPECT_EQ(mask.error(), "invalid type: integer `0`, expected variant identifier");
}

// The tag decides which descriptor reads the other members, yet it may come after them, so the
// reader cannot depend on meeting it first.
TEST(StackItemKind, KindMayStandAnywhereAndAtMostOnce) {
  auto first = expect_same_everywhere<Items>(list_of(kEffect));
  auto last = expect_same_everywhere<Items>(
      R"([{"id":"e","type":"blur","enabled":true,"parameters":{},"order":0,"kind":"effect"}])");
  EXPECT_EQ(first, last);

  // Both tags have the same value, so the fault is the repetition itself and not a conflict
  // between two kinds.
  const std::string twice =
      R"([{"kind":"effect","id":"e","type":"t","enabled":true,"parameters":1,"order":0,"kind":"effect"}])";
  auto f = read_forms<Items>(twice);
  ASSERT_FALSE(f.text);
  EXPECT_EQ(strip_position(f.text.error()), "duplicate field `kind`");
  ASSERT_FALSE(f.content);
  EXPECT_EQ(f.content.error(), "duplicate field `kind`");
  EXPECT_TRUE(f.borrowed);  // a JSON value holds each key once

  // After the tag come id, role, pairId, name, enabled, order and colorId, then null for two
  // optional members. The remaining two positions, mask among them, are left to their defaults.
  auto portal = expect_same_everywhere<Items>(
      R"([["portal","p1","output","pair","Portal",true,3,"c1",null,null]])");
  ASSERT_EQ(portal.size(), 1u);
  const auto& p = std::get<r::PortalDescriptor>(portal[0].value);
  EXPECT_EQ(p.role, r::PortalRole::output);
  EXPECT_EQ(p.pairId, "pair");
  EXPECT_EQ(p.order, 3);
  EXPECT_EQ(p.colorId, "c1");
  EXPECT_FALSE(p.blendMode);
  EXPECT_FALSE(p.mask);

  // The parser returns the variant number, so `scene3d` is 2. It matches case exactly, like the
  // tag in an item.
  EXPECT_EQ(r::parse_stack_item_kind("scene3d"), 2u);
  EXPECT_EQ(r::parse_stack_item_kind("Group").error(),
            std::string("unknown variant `Group`, ") + kKinds);
}

// --- Descriptors -------------------------------------------------------------------------

TEST(StackDescriptors, FaultsOfMembers) {
  struct Case {
    std::string item;
    std::string error;
  };
  // The three fragments are incomplete on purpose. This one lacks `order`, so each case below that
  // uses it adds `order` itself, either with a fault or followed by a faulty optional member.
  const std::string e = R"("kind":"effect","id":"e","type":"t","enabled":true,"parameters":null)";
  // Lacks only the required `children`, so closing the object right away gives the missing-field
  // case.
  const std::string g = R"("kind":"group","id":"g","name":"G","enabled":true,"order":0)";
  // Lacks `role` and `colorId`; a case gives a bad role, or a good role without the colour.
  const std::string p =
      R"("kind":"portal","id":"p","pairId":"x","name":"P","enabled":true,"order":0)";
  // A length error names the first required position that is missing, not counting the tag. The
  // short group has ten elements but reports 14, because positions 10 to 13 have defaults and
  // `children` at 14 has none. The short effect has six and reports 6, since the seventh must be
  // present. An enumeration may be a string or an object with exactly one key whose value is a
  // unit, so `{}` and two keys both fail. With several members absent, as where `type` and `order`
  // are, the earlier one is named.
  const Case cases[] = {
      {R"({"kind":"effect","id":"e","type":"t","enabled":true,"order":0})",
       "missing field `parameters`"},
      {R"({"kind":"effect","id":"e","enabled":true,"parameters":1})", "missing field `type`"},
      {R"({"kind":"effect","id":"e","type":"t","Enabled":true,"parameters":1,"order":0})",
       "missing field `enabled`"},
      {"{" + e + R"(,"order":0,"locked":null})", "invalid type: null, expected a boolean"},
      {"{" + e + R"(,"order":2.0})", "invalid type: floating point `2.0`, expected i32"},
      {"{" + e + R"(,"order":2e0})", "invalid type: floating point `2.0`, expected i32"},
      {"{" + e + R"(,"order":"2"})", "invalid type: string \"2\", expected i32"},
      {"{" + e + R"(,"order":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {"{" + e + R"(,"order":0,"opacity":"1"})", "invalid type: string \"1\", expected f32"},
      {"{" + e + R"(,"order":0,"blendMode":3})", "invalid type: integer `3`, expected a string"},
      {"{" + e + R"(,"order":0,"channelOpacity":[1,1,1,1,1]})",
       "invalid length 5, expected 4 elements in sequence"},
      {"{" + e + R"(,"order":0,"channelOpacity":{"red":null}})",
       "invalid type: null, expected f32"},
      {"{" + e + R"(,"order":0,"channelOpacity":"x"})",
       "invalid type: string \"x\", expected struct ChannelOpacity"},
      {"{" + g + "}", "missing field `children`"},
      {"{" + g + R"(,"children":null})", "invalid type: null, expected a sequence"},
      {"{" + g + R"(,"children":[],"resolutionSource":"Canvas"})",
       "unknown variant `Canvas`, expected one of `auto`, `canvas`, `media`"},
      {"{" + g + R"(,"children":[],"resolutionSource":{"media":1}})",
       "invalid type: integer `1`, expected unit"},
      {"{" + g + R"(,"children":[],"resolutionSource":{}})",
       "invalid value: map, expected map with a single key"},
      {"{" + g + R"(,"children":[],"resolutionSource":{"auto":null,"media":null}})",
       "invalid value: map, expected map with a single key"},
      {"{" + g + R"(,"children":[],"resolutionSource":3})",
       "invalid type: integer `3`, expected string or map"},
      {"{" + p + R"(,"role":"Output","colorId":"c"})",
       "unknown variant `Output`, expected `input` or `output`"},
      {"{" + p + R"(,"role":"output"})", "missing field `colorId`"},
      {R"(["effect","e","t",true,null,0,null])",
       "invalid length 6, expected struct EffectDescriptor with 11 elements"},
      {R"(["effect","e"])", "invalid length 1, expected struct EffectDescriptor with 11 elements"},
      {R"(["effect","e","t",true,null,0,null,null,null,null,null,false,1])",
       "invalid length 12, expected 11 elements in sequence"},
      {R"(["group","g","G",true,0,null,null,null,false,null,false])",
       "invalid length 14, expected struct GroupDescriptor with 15 elements"},
      {R"(["portal","p","input","x","P",true,0,"c",null])",
       "invalid length 8, expected struct PortalDescriptor with 11 elements"},
      {R"(["portal","p","input","x","P",true,0,"c",null,null,null,false,1])",
       "invalid length 12, expected 11 elements in sequence"},
      {R"({"kind":"effect","id":"e","type":"t","enabled":true,"parameters":null,"order":0,)"
       R"("mask":"m"})",
       "invalid type: string \"m\", expected struct MaskGroup"},
  };
  // Each item goes through a list, so its members are read in the same way as those of a real
  // stack.
  for (const auto& c : cases) expect_error_everywhere<Items>(list_of(c.item), c.error);

  // A key given twice (only text and buffered content hold it twice), even with equal values.
  auto f = read_forms<Items>(list_of("{" + g + R"(,"name":"G","children":[]})"));
  EXPECT_EQ(strip_position(f.text.error()), "duplicate field `name`");
  EXPECT_EQ(f.content.error(), "duplicate field `name`");
}

// Collects inputs that must be accepted, with the value each one turns into, as the counterpart of
// the fault cases above.
TEST(StackDescriptors, DefaultsAndNumberRules) {
  // The six effects cover, in order: only the required members, null for the optional ones, an
  // integer opacity, a fractional one with a short channel array, a number too large for float,
  // and the array form.
  auto items = expect_same_everywhere<Items>(
      R"([{"kind":"effect","id":"e1","type":"no-such-effect","enabled":true,"parameters":null,"order":-2147483648},)"
      R"({"kind":"effect","id":"e2","type":"t","enabled":false,"parameters":{"a":1},"order":2,)"
      R"("opacity":null,"blendMode":null,"channelOpacity":null,"name":null,"mask":null,"extra":[[[{"deep":[]}]]]},)"
      R"({"kind":"effect","id":"e3","type":"t","enabled":true,"parameters":[],"order":0,"opacity":1,)"
      R"("channelOpacity":{"alpha":0.5,"other":"x"}},)"
      R"({"kind":"effect","id":"e4","type":"t","enabled":true,"parameters":"p","order":0,"opacity":1.0,)"
      R"("channelOpacity":[0.25,0.5]},)"
      R"({"kind":"effect","id":"e5","type":"t","enabled":true,"parameters":0,"order":0,"opacity":1e40,)"
      R"("channelOpacity":[]},)"
      R"(["effect","e6","t",true,{"x":2},7,"screen",0.5]])");
  ASSERT_EQ(items.size(), 6u);
  const auto& e1 = effect(items[0]);
  // The type is kept as plain text and not checked against known effects, so a stack that names an
  // unknown one still reads.
  EXPECT_EQ(e1.type, "no-such-effect");
  EXPECT_EQ(e1.order, std::numeric_limits<int32_t>::min());
  EXPECT_TRUE(e1.parameters.is_null());
  EXPECT_FALSE(e1.blendMode || e1.opacity || e1.channelOpacity || e1.name || e1.mask);
  EXPECT_FALSE(e1.locked);
  // Null for the optional members is the same as leaving them out; unknown keys are skipped.
  auto e2 = effect(items[1]);
  EXPECT_EQ(e2.parameters, qj::Value::parse(R"({"a":1})"));
  // The members that were given different values are made equal to those of e1, so the
  // whole-record comparison is left to test just the optional members and the skipped key.
  e2.id = "e1";
  e2.type = e1.type;
  e2.enabled = true;
  e2.parameters = nullptr;
  e2.order = e1.order;
  EXPECT_EQ(e2, e1);
  // One was written as 1 and the other as 1.0; float members take either spelling, unlike the
  // integer `order`, which refuses 2.0.
  EXPECT_EQ(effect(items[2]).opacity, effect(items[3]).opacity);
  // Channels that are not named stay at 1, so giving only alpha yields {1, 1, 1, 0.5}. The unknown
  // key `other` is skipped even though its value is a string.
  EXPECT_EQ(effect(items[2]).channelOpacity, (quorvane::pixel::ChannelOpacity{1.0f, 1.0f, 1.0f, 0.5f}));
  // By position the two numbers fill the first two channels and the others stay at 1. An array
  // that is too short is fine here, while a fifth element is an error.
  EXPECT_EQ(effect(items[3]).channelOpacity, (quorvane::pixel::ChannelOpacity{0.25f, 0.5f, 1.0f, 1.0f}));
  // 1e40 fits a double but lies beyond the float maximum of about 3.4e38. It becomes infinity on
  // narrowing and is not reported as an error.
  EXPECT_EQ(effect(items[4]).opacity, std::numeric_limits<float>::infinity());
  EXPECT_EQ(effect(items[4]).channelOpacity, quorvane::pixel::ChannelOpacity{});
  const auto& e6 = effect(items[5]);  // 7 elements: the later members at their defaults
  EXPECT_EQ(e6.order, 7);
  EXPECT_EQ(e6.blendMode, "screen");
  EXPECT_EQ(e6.opacity, 0.5f);
  EXPECT_FALSE(e6.name || e6.mask || e6.locked);

  // The groups check the default resolution source and its object spelling, where the single key
  // names the variant and its value is a unit. Both null and an empty object serve as that unit
  // here, because an item's members are read from buffered content.
  auto groups = expect_same_everywhere<Items>(
      R"([{"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[],"macro":null},)"
      R"({"kind":"group","id":"h","name":"H","enabled":true,"order":0,"children":[],)"
      R"("resolutionSource":{"media":null},"renderLocalOutput":true,"selfContained":true},)"
      R"({"kind":"group","id":"i","name":"I","enabled":true,"order":0,"children":[],)"
      R"("resolutionSource":{"canvas":{}}}])");
  EXPECT_TRUE(group(groups[0]).children.empty());
  EXPECT_EQ(group(groups[0]).resolutionSource, r::ResolutionSource::automatic);
  EXPECT_FALSE(group(groups[0]).macro);
  EXPECT_EQ(group(groups[1]).resolutionSource, r::ResolutionSource::media);
  EXPECT_TRUE(group(groups[1]).renderLocalOutput);
  EXPECT_EQ(group(groups[2]).resolutionSource, r::ResolutionSource::canvas);

  // As a key lookup gives the field's index, or the field count when nothing matches, 11, 15 and
  // 11 here mean "unknown". The whole name has to match: `param` and `colorIds` do not find
  // `parameters` and `colorId`.
  EXPECT_EQ(r::effect_descriptor_field_for_key("parameters"), 3u);
  EXPECT_EQ(r::effect_descriptor_field_for_key("param"), 11u);
  EXPECT_EQ(r::group_descriptor_field_for_key("children"), 14u);
  EXPECT_EQ(r::group_descriptor_field_for_key("Children"), 15u);
  EXPECT_EQ(r::portal_descriptor_field_for_key("colorIds"), 11u);
}

// --- Masks -------------------------------------------------------------------------------

TEST(MaskGroupReading, DefaultsAndFaults) {
  // A default-constructed mask with only its id set stands for "everything else at its default",
  // so the comparisons below check every member at once.
  r::MaskGroup only_id;
  only_id.id = "m";
  EXPECT_EQ(expect_same_everywhere<r::MaskGroup>(R"({"id":"m"})"), only_id);
  EXPECT_EQ(expect_same_everywhere<r::MaskGroup>(R"(["m"])"), only_id);
  // An empty output object and an empty output array both equal leaving the member out, since its
  // one field has a default.
  EXPECT_EQ(expect_same_everywhere<r::MaskGroup>(R"({"id":"m","output":{}})"), only_id);
  EXPECT_EQ(expect_same_everywhere<r::MaskGroup>(R"({"id":"m","output":[],"children":[]})"),
            only_id);

  // All seven positions are filled, with two of the nested values in their longer spellings: the
  // interpretation as a one-key object and the output as a one-element array.
  auto full =
      expect_same_everywhere<r::MaskGroup>(R"(["m",[],"image",{"alpha":null},["edge"],true,true])");
  EXPECT_EQ(full.source, r::MaskSource::image);
  EXPECT_EQ(full.interpretation, r::MaskInterpretation::alpha);
  EXPECT_EQ(full.output.semantic, r::FieldSemantic::edge);
  EXPECT_TRUE(full.invert);
  EXPECT_TRUE(full.disabled);

  struct Case {
    std::string json;
    std::string error;
  };
  // Only `id` is required, and it must be a string. The other members may be left out but not set
  // to null, as the cases for `disabled` and `children` show.
  const Case cases[] = {
      {"{}", "missing field `id`"},
      {R"({"source":"image","x":1})", "missing field `id`"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {"[]", "invalid length 0, expected struct MaskGroup with 7 elements"},
      {R"("m")", "invalid type: string \"m\", expected struct MaskGroup"},
      {R"({"id":"m","source":"Image"})",
       "unknown variant `Image`, expected `transparent` or `image`"},
      {R"({"id":"m","interpretation":{"alpha":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"id":"m","interpretation":{"alpha":null,"luminance":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"m","interpretation":[]})", "invalid type: sequence, expected string or map"},
      {R"({"id":"m","output":5})", "invalid type: integer `5`, expected struct MaskOutputMetadata"},
      {R"({"id":"m","output":{"semantic":"normal"}})",
       "unknown variant `normal`, expected one of `opacity`, `height`, `depth`, `luminance`, "
       "`edge`"},
      {R"({"id":"m","invert":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"m","disabled":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"m","children":null})", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto v = qj::Value::parse(c.json);
    // First the mask is read on its own from a JSON value, where the error carries no position.
    EXPECT_EQ(r::parse_mask_group(v).error(), c.error) << c.json;
    // The same mask inside an item (read from the item's buffered content).
    auto in_item = r::stack_items_from_text(
        R"([{"kind":"effect","id":"e","type":"t","enabled":true,"parameters":null,"order":0,"mask":)" +
        c.json + "}]");
    // The JSON text is printed on failure, as the loop would otherwise not show which case went
    // wrong.
    ASSERT_FALSE(in_item) << c.json;
    EXPECT_EQ(strip_position(in_item.error()), c.error) << c.json;
  }

  // Too long: counted after the seventh element; the words differ between value and content.
  const std::string eight = R"(["m",[],"image","alpha",{},false,false,null])";
  // The eighth element is null and still counts as surplus: an extra position is never ignored,
  // whatever it holds.
  EXPECT_EQ(r::parse_mask_group(qj::Value::parse(eight)).error(),
            "invalid length 8, expected fewer elements in array");
  EXPECT_EQ(r::parse_mask_group(*qj::parse_content(eight)).error(),
            "invalid length 8, expected 7 elements in sequence");
  // The output record follows the same pattern with its single field. Both elements are valid
  // semantics, so only the length can be at fault.
  EXPECT_EQ(r::parse_mask_output_metadata(qj::Value::parse(R"(["edge","depth"])")).error(),
            "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(
      qj::from_content<r::MaskOutputMetadata>(*qj::parse_content(R"(["edge","depth"])")).error(),
      "invalid length 2, expected 1 element in sequence");
  // In buffered content an enumeration's unit may also be an empty object.
  EXPECT_EQ(qj::from_content<r::MaskInterpretation>(*qj::parse_content(R"({"alpha":{}})")),
            r::MaskInterpretation::alpha);
  // A JSON value read directly is stricter than buffered content: there only null passes as the
  // unit, so the same text that was just accepted is refused.
  EXPECT_EQ(r::parse_mask_interpretation(qj::Value::parse(R"({"alpha":{}})")).error(),
            "invalid type: map, expected unit");
}

}  // namespace
