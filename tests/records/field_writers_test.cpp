/*
 * Checks writers that add a single member, key and value, to an object already open, and the
 * compact text of animation tracks. in_object supplies the surrounding object so that a writer can
 * be tested alone, in either layout. Mask children come from a callback, which lets the tests
 * count the calls by index and make one fail. Mask names are also compared with the enum names of
 * the effects code, so the two tables can't drift apart.
 */
#include "records/field_writers.h"

#include <gtest/gtest.h>

#include "effects/effect_field/effect_field_source.h"

namespace {

using namespace quorvane::records;
namespace qj = quorvane::json;

// fn has to write whole members, key and value, because it runs between the object's braces. It
// returns nothing, so a writer's own result must be checked inside fn.
template <class Fn>
std::string in_object(Fn&& fn, qj::Layout layout = qj::Layout::compact) {
  std::string s;
  qj::TextOutput out(s, layout);
  out.begin_object();
  fn(out);
  out.end_object();
  return s;
}

// Reports success without writing anything, which suits masks with a child_count of 0.
const MaskChildWriter k_no_children = [](size_t, qj::Output&) -> std::expected<void, std::string> {
  return {};
};

TEST(FieldWriters, MaskMember) {
  // A null view pointer means there is no mask, and the key is still written with null.
  EXPECT_EQ(
      in_object([](qj::Output& o) { ASSERT_TRUE(write_mask_member(nullptr, o, k_no_children)); }),
      R"({"mask":null})");
  // The view holds its choices as small numbers that the writer turns into names; 4 becomes the
  // semantic `edge`.
  MaskGroupView m{"m1", 0, 1, 1, 4, true, false};
  EXPECT_EQ(in_object([&](qj::Output& o) { ASSERT_TRUE(write_mask_member(&m, o, k_no_children)); }),
            R"({"mask":{"id":"m1","children":[],"source":"image","interpretation":"alpha",)"
            R"("output":{"semantic":"edge"},"invert":true,"disabled":false}})");
  // Children are written by the stack item writer; its error is passed up unchanged.
  m.child_count = 2;
  // Called once per child with its index, it writes one complete value. The commas and the array
  // brackets are not its job.
  MaskChildWriter children = [](size_t i, qj::Output& o) -> std::expected<void, std::string> {
    o.begin_object();
    o.key("kind");
    o.string("effect");
    o.key("n");
    o.u64(i);
    o.end_object();
    return {};
  };
  std::string text =
      in_object([&](qj::Output& o) { ASSERT_TRUE(write_mask_member(&m, o, children)); });
  EXPECT_NE(text.find(R"("children":[{"kind":"effect","n":0},{"kind":"effect","n":1}])"),
            std::string::npos);
  MaskChildWriter failing = [](size_t, qj::Output&) -> std::expected<void, std::string> {
    return std::unexpected("child failed");
  };
  // Uses its own output instead of in_object: after the failure the text is unfinished, and only
  // the returned error matters.
  std::string scratch;
  qj::TextOutput out(scratch);
  out.begin_object();
  auto r = write_mask_member(&m, out, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "child failed");
  // The indented layout has the same members.
  m.child_count = 0;
  std::string indented =
      in_object([&](qj::Output& o) { ASSERT_TRUE(write_mask_member(&m, o, k_no_children)); },
                qj::Layout::indented);
  EXPECT_NE(indented.find(R"("semantic": "edge")"), std::string::npos) << indented;
  // Parsing both texts and writing them again removes the whitespace, so what is left to differ is
  // members and values.
  EXPECT_EQ(qj::to_text(*qj::parse(indented)), qj::to_text(*qj::parse(in_object([&](qj::Output& o) {
              ASSERT_TRUE(write_mask_member(&m, o, k_no_children));
            }))));
}

TEST(FieldWriters, MaskNamesAgreeWithTheReaders) {
  using namespace quorvane::effects;
  // The view carries plain numbers, so both tables must give the same name for the same number.
  // The bounds cover the values 0 and 1 here and 0 to 4 below.
  for (uint8_t i = 0; i < 2; ++i) {
    EXPECT_EQ(mask_group_source_name(i), qj::enum_name(static_cast<MaskGroupSource>(i)));
    EXPECT_EQ(mask_interpretation_name(i), qj::enum_name(static_cast<MaskInterpretation>(i)));
  }
  for (uint8_t i = 0; i < 5; ++i)
    EXPECT_EQ(field_semantic_name(i), qj::enum_name(static_cast<FieldSemantic>(i)));
}

TEST(FieldWriters, OscRangeOrder) {
  EXPECT_EQ(in_object([](qj::Output& o) { write_osc_source_member("osc", std::nullopt, o); }),
            R"({"osc":null})");
  // The caller chooses the key, here `source` instead of `osc`, and quotes inside the address come
  // out escaped.
  EXPECT_EQ(in_object([](qj::Output& o) {
              write_osc_source_member("source", ControlOscSource{"/fader/1 \"x\""}, o);
            }),
            R"({"source":{"address":"/fader/1 \"x\""}})");
  EXPECT_EQ(in_object([](qj::Output& o) {
              write_range_member({-1.0, 2.5, true, false}, o);
            }),
            R"({"range":{"min":-1.0,"max":2.5,"invert":true,"discrete":false}})");
  // Whole bounds keep a decimal point, 0.0 and 1.0, and nesting adds two spaces per level.
  EXPECT_EQ(in_object(
                [](qj::Output& o) {
                  write_range_member({0, 1, false, true}, o);
                },
                qj::Layout::indented),
            "{\n  \"range\": {\n    \"min\": 0.0,\n    \"max\": 1.0,\n    \"invert\": false,\n    "
            "\"discrete\": true\n  }\n}");
  EXPECT_EQ(in_object([](qj::Output& o) { write_order_member(-3, o); }), R"({"order":-3})");
  EXPECT_EQ(in_object([](qj::Output& o) { write_order_member(2147483647, o); }),
            R"({"order":2147483647})");
}

TEST(FieldWriters, CompactTracksAndKeyframes) {
  qj::Value half = 0.5;
  // This keyframe has neither name nor bezier and is not disabled. The name is written as null,
  // but bezier and disabled are left out altogether.
  KeyframeView plain{"k1", std::nullopt, 0.0, &half, "linear", std::nullopt, false};
  KeyframeView custom{
      "k2", "peak", 1.5, &half, "custom", std::array<double, 4>{0.25, 0.1, 0.25, 1.0}, true};
  std::vector<KeyframeView> keys = {plain, custom};
  AnimationTrackView track{"t1", "e1", "parameters.amount", keys};
  // The pointer and the count 1 pass the single track as a sequence without copying it into a
  // container first.
  EXPECT_EQ(write_animation_tracks_compact({&track, 1}),
            R"([{"id":"t1","effectId":"e1","parameterPath":"parameters.amount","keyframes":[)"
            R"({"id":"k1","name":null,"timestamp":0.0,"value":0.5,"interpolation":"linear"},)"
            R"({"id":"k2","name":"peak","timestamp":1.5,"value":0.5,"interpolation":"custom",)"
            R"("bezier":[0.25,0.1,0.25,1.0],"disabled":true}]}])");
  // A difference in the disabled flag alone changes the text (and so the warm-state key).
  std::vector<KeyframeView> enabled = {plain, custom};
  // With the flag false the `disabled` member disappears from k2, which is the whole difference
  // between the two texts.
  enabled[1].disabled = false;
  AnimationTrackView other{"t1", "e1", "parameters.amount", enabled};
  EXPECT_NE(write_animation_tracks_compact({&track, 1}),
            write_animation_tracks_compact({&other, 1}));
  EXPECT_EQ(write_animation_tracks_compact({}), "[]");
}

}  // namespace
