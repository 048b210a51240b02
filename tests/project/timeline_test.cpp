/*
 * Checks how timeline records are read from JSON and written back: the project, its tracks,
 * keyframes and preset instances, and the smaller animation records of the catalogue. Each table
 * row pairs an input with the error it must give, or with an empty string and often a check on the
 * value read. Two text builders supply the required members, so a row shows the member under test.
 * Where one form of reading words an error differently or meets another one first, the later
 * strings of the row hold that text. Direct parses cover repeated members, and the last test sends
 * generated records through a round trip.
 */
#include <gtest/gtest.h>

#include "project/timeline.h"
#include "project_forms.h"

namespace {

namespace qj = quorvane::json;
namespace pf = project_forms;
using namespace quorvane::project;

template <class T>
using Cases = std::vector<pf::Case<T>>;

const std::string k_timeline_tail = R"("createdAt":"c","updatedAt":"u")";
// The argument must be empty or end with a comma, because the createdAt member follows it
// directly. With "zoom":2, the result is an object whose tracks, zoom, createdAt and updatedAt
// members stand in that order.
std::string timeline(const std::string& members) {
  return R"({"id":"a","name":"n","duration":3,"frameRate":30,"tracks":[],)" + members +
         k_timeline_tail + "}";
}

// The length in a short array's error is the index of the first required element that is absent,
// not the number of elements given. ["a","n",1,2] has four elements, but indexes 4 and 5
// (frameStep and dropLastFrame) have defaults, so reading stops at tracks and reports 6. With
// tracks present, indexes 7 and 8 fall back too and createdAt gives 9.
TEST(AnimationProject, ReadsTheTimelineWhereItIsHeld) {
  // The row with a wrong name and a wrong duration shows that the order of checks depends on the
  // form. Reading the text fails at name, which stands first (column 9 is the 5), while the other
  // form reports duration. In the row with twelve elements, column 39 is the extra 0.
  pf::run<std::optional<AnimationProject>>(
      Cases<std::optional<AnimationProject>>{
          {"null", "", "", "", "",
           [](const std::optional<AnimationProject>& p) { EXPECT_FALSE(p); }},
          {timeline(R"("zoom":2,)"), "", "", "", "",
           [](const std::optional<AnimationProject>& p) {
             // The input has no frameStep, so this 1 is the default; the next row shows that a
             // given 0 is kept. The text written back drops the unknown zoom, turns the integer 3
             // into 3.0 because the member is an f64, and leaves out dropLastFrame and the lists
             // that were not given.
             EXPECT_EQ(p->frameStep, 1u);
             EXPECT_EQ(p->duration, 3.0);
             EXPECT_EQ(
                 qj::to_text(*p),
                 R"({"id":"a","name":"n","duration":3.0,"frameRate":30.0,"frameStep":1,"tracks":[],"createdAt":"c","updatedAt":"u"})");
           }},
          {timeline(
               R"("frameStep":0,"dropLastFrame":true,"timelineCollapsedGroups":["folder:x","folder:x"],)"),
           "", "", "", "",
           [](const std::optional<AnimationProject>& p) {
             EXPECT_EQ(p->frameStep, 0u);
             // The same group is given twice and both entries stay, so the member is a list with
             // repeats and not a set.
             EXPECT_EQ(p->timelineCollapsedGroups.size(), 2u);
           }},
          {R"(["a","n",1,2,1,false,[],[],[],"c","u"])", ""},
          {"{}", "missing field `id`"},
          {R"({"id":"a","duration":"3"})", "invalid type: string \"3\", expected f64"},
          {timeline(R"("frameStep":2.0,)"), "invalid type: floating point `2.0`, expected u32"},
          {timeline(R"("frameStep":-1,)"), "invalid value: integer `-1`, expected u32"},
          {timeline(R"("frameStep":4294967296,)"),
           "invalid value: integer `4294967296`, expected u32"},
          {timeline(R"("presetInstances":null,)"), "invalid type: null, expected a sequence"},
          {timeline(R"("timelineCollapsedGroups":null,)"),
           "invalid type: null, expected a sequence"},
          {timeline(R"("dropLastFrame":null,)"), "invalid type: null, expected a boolean"},
          {R"(["a","n",1,2])",
           "invalid length 6, expected struct AnimationProject with 11 elements"},
          {R"(["a","n",1,2,1,false,[]])",
           "invalid length 9, expected struct AnimationProject with 11 elements"},
          {R"(["a","n",1,2,null,false,[],[],[],"c","u"])", "invalid type: null, expected u32"},
          {R"(["a","n",1,2,1,false,[],[],[],"c","u",0])",
           "invalid length 12, expected fewer elements in array", "",
           "trailing characters at line 1 column 39",
           "invalid length 12, expected 11 elements in sequence"},
          {R"({"name":5,"duration":"x"})", "invalid type: string \"x\", expected f64", "",
           "invalid type: integer `5`, expected a string at line 1 column 9"},
          {"7", "invalid type: integer `7`, expected struct AnimationProject"},
      },
      pf::all);
  // Column 22 is the colon after the second tracks key, so the repeat is refused at its key,
  // before the second list is read. The error also comes ahead of any complaint about the missing
  // id.
  EXPECT_EQ(parse_animation_project(std::string_view(R"({"tracks":[],"tracks":[]})")).error(),
            "duplicate field `tracks` at line 1 column 22");
}

// In the array form the fifth element may be null, which reads as no step, but it may not be left
// out: four elements give "invalid length 4". This differs from the project's frameStep, which
// falls back to a default when the array ends early.
TEST(AnimationTrack, ArrayFormNeedsItsStep) {
  pf::run<std::vector<AnimationTrack>>(
      Cases<std::vector<AnimationTrack>>{
          {R"([["t1","e1","parameters.amount",[],null]])", "", "", "", "",
           [](const std::vector<AnimationTrack>& t) { EXPECT_FALSE(t[0].step); }},
          {R"([{"id":"t","effectId":"e","parameterPath":"p","keyframes":[],"step":1,"locked":1}])",
           "", "", "", "",
           [](const std::vector<AnimationTrack>& t) {
             // The unknown member locked is accepted on reading and is gone from the written text,
             // so a round trip does not preserve members the record does not know.
             EXPECT_EQ(
                 qj::to_text(t),
                 R"([{"id":"t","effectId":"e","parameterPath":"p","keyframes":[],"step":1.0}])");
           }},
          {R"([["t1","e1","parameters.amount",[]]])",
           "invalid length 4, expected struct AnimationTrack with 5 elements"},
          {R"([{"id":"t"}])", "missing field `effectId`"},
          {R"([{"id":"t","effectId":"e","parameterPath":"p","keyframes":null}])",
           "invalid type: null, expected a sequence"},
          {R"([{"id":"t","effectId":"e","parameterPath":"p","keyframes":[{},5]}])",
           "missing field `id`"},
          {R"([{"id":"t","effectId":"e","parameterPath":"p","keyframes":[5]}])",
           "invalid type: integer `5`, expected struct Keyframe"},
          {"[true]", "invalid type: boolean `true`, expected struct AnimationTrack"},
          {"{}", "invalid type: map, expected a sequence"},
      },
      pf::all);
}

// The value member must be present but may be null, and a null value is written back. A null
// bezier or name counts as absent and is left out, whereas a null disabled is an error. In the
// array form index 1 can be skipped, so ["k1"] is reported as length 2, the place of the
// timestamp.
TEST(Keyframe, HoldsInterpolationAsOpenText) {
  pf::run<Keyframe>(
      Cases<Keyframe>{
          {R"({"id":"k","timestamp":2,"value":null,"interpolation":"Wobbly","bezier":null,"name":null})",
           "", "", "", "",
           [](const Keyframe& k) {
             EXPECT_EQ(qj::to_text(k),
                       R"({"id":"k","timestamp":2.0,"value":null,"interpolation":"Wobbly"})");
           }},
          {R"(["k1",null,0.5,1,"linear"])", "", "", "", "",
           [](const Keyframe& k) { EXPECT_FALSE(k.disabled || k.name || k.bezier); }},
          {R"({"id":"k","timestamp":0,"value":"on","interpolation":"custom","bezier":[0.25,0.1,0.25,1],"disabled":true,"presetInstanceId":"p"})",
           "", "", "", "",
           [](const Keyframe& k) {
             // Members are written in the record's own order and not in that of the input:
             // disabled came before presetInstanceId in the text and follows it here.
             EXPECT_EQ(
                 qj::to_text(k),
                 R"({"id":"k","timestamp":0.0,"value":"on","interpolation":"custom","bezier":[0.25,0.1,0.25,1.0],"presetInstanceId":"p","disabled":true})");
           }},
          {R"(["k1"])", "invalid length 2, expected struct Keyframe with 8 elements"},
          {"[]", "invalid length 0, expected struct Keyframe with 8 elements"},
          {R"(["k1",null,0])", "invalid length 3, expected struct Keyframe with 8 elements"},
          {R"({"id":"k","timestamp":0})", "missing field `value`"},
          {R"({"id":"k","timestamp":"2","value":1,"interpolation":"step"})",
           "invalid type: string \"2\", expected f64"},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":"step","disabled":null})",
           "invalid type: null, expected a boolean"},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":"step","bezier":[0.25,0.1,0.25]})",
           "invalid length 3, expected an array of length 4"},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":"step","bezier":[1,2,3,4,5]})",
           "invalid length 5, expected fewer elements in array", "",
           "trailing characters at line 1 column 76",
           "invalid length 5, expected 4 elements in sequence"},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":"step","bezier":"x"})",
           "invalid type: string \"x\", expected an array of length 4"},
      },
      pf::all);
}

// These are the seven members an instance cannot do without. The endTime of 1 lies before the
// startTime of 2 and the reads still succeed, so reading does not compare the two.
const std::string k_instance =
    R"("id":"p","trackId":"t","presetType":"handheld","parameters":{},"startTime":2,"endTime":1,"baselineValue":0)";
// Unlike the timeline builder, this one needs an argument that is empty or starts with a comma,
// since it is appended after baselineValue.
std::string instance(const std::string& extra) {
  return "{" + k_instance + extra + "}";
}

// A wrong type is reported as soon as it is met, ahead of members that are still missing:
// {"id":"p","startTime":null} complains about the null and not about trackId. Null means absent
// for members such as loop or midiInput, but it is refused for disabled.
TEST(PresetInstance, ReadsItsThirtyFiveMembers) {
  const std::string range = R"({"min":0,"max":1,"invert":false,"discrete":false})";
  pf::run<PresetInstance>(
      Cases<PresetInstance>{
          {instance(R"(,"disabled":false,"name":null,"Loop":5)"), "", "", "", "",
           [](const PresetInstance& p) {
             // Member names are case sensitive, so "Loop":5 is an unknown member and is ignored
             // instead of failing as a wrongly typed loop. A disabled of false is the default and
             // is not written back.
             EXPECT_EQ(p.startTime, 2.0);
             EXPECT_EQ(
                 qj::to_text(p),
                 R"({"id":"p","trackId":"t","presetType":"handheld","parameters":{},"startTime":2.0,"endTime":1.0,"baselineValue":0.0})");
           }},
          {instance(
               R"(,"loop":null,"userModified":null,"timelineGroupCollapsed":null,"linkedPresetParameters":null,"midiInput":null,"overflow":"bounce","controlValueOptions":[1,"two"],"disabled":true)"),
           "", "", "", "",
           [](const PresetInstance& p) {
             EXPECT_FALSE(p.loop || p.userModified || p.timelineGroupCollapsed || p.midiInput);
             EXPECT_EQ(p.overflow, "bounce");
             EXPECT_TRUE(p.disabled);
           }},
          {instance(",\"midiInput\":{\"range\":" + range +
                    "},\"oscInput\":{\"inputRange\":{\"min\":0,\"max\":1},\"range\":" + range +
                    "},\"parameterRange\":[null,4]"),
           "", "", "", "", [](const PresetInstance& p) { EXPECT_EQ(p.parameterRange->max, 4.0); }},
          {instance(R"(,"disabled":null)"), "invalid type: null, expected a boolean"},
          {R"({"id":"p","startTime":null})", "invalid type: null, expected f64"},
          {R"({"id":null})", "invalid type: null, expected a string"},
          {R"({"id":"p","parameters":null})", "invalid type: null, expected a map"},
          {instance(R"(,"midiInput":{})"), "missing field `range`"},
          {instance(R"(,"oscInput":{"source":null})"), "missing field `inputRange`"},
          {instance(R"(,"controlValueOptions":[false])"),
           "data did not match any variant of untagged enum ControlChoiceValue"},
          {instance(R"(,"parameterRange":"x")"),
           "invalid type: string \"x\", expected struct PresetParameterRange"},
          {instance(R"(,"midiInput":3)"),
           "invalid type: integer `3`, expected struct MidiInputConfiguration"},
          {R"({"trackId":"t"})", "missing field `id`"},
      },
      pf::all);
}

TEST(PresetInstance, ShortArraysNameTheFirstMissingRequiredMember) {
  const std::string elements[] = {
      R"("p")", "null", R"("t")", R"("handheld")", "null", "null", "null", "{}", "0", "1", "0"};
  // Entry n is the length reported for an array of the first n elements, which is the index of the
  // next required one. Two elements end before trackId and give 2. Four elements give 7, because
  // indexes 4 to 6 are optional and parameters is next.
  const size_t counts[] = {0, 2, 2, 3, 7, 7, 7, 7, 8, 9, 10};
  std::string array = "[";
  for (size_t n = 0; n <= 11; ++n) {
    SCOPED_TRACE(array + "]");
    auto r = qj::from_value<PresetInstance>(*qj::parse(array + "]"));
    if (n < 11) {
      EXPECT_EQ(r.error(), "invalid length " + std::to_string(counts[n]) +
                               ", expected struct PresetInstance with 35 elements");
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(
          qj::to_text(*r),
          R"({"id":"p","trackId":"t","presetType":"handheld","parameters":{},"startTime":0.0,"endTime":1.0,"baselineValue":0.0})");
    }
    // The array grows after the check, so pass n sees exactly n elements. The guard keeps the
    // index inside the eleven entries on the final pass, where the array is complete enough to
    // read although 24 of the 35 elements are still absent.
    if (n < 11) array += (n ? "," : "") + elements[n];
  }
}

TEST(PresetInstance, ListRefusesOtherElements) {
  // One list may mix object and array elements, as the second row does; each element is read on
  // its own.
  pf::run<std::vector<PresetInstance>>(
      Cases<std::vector<PresetInstance>>{
          {"[]", ""},
          {"[" + instance("") + R"(,["q",null,"t","x",null,null,null,{"a":[1]},0,1,0]])", ""},
          {R"(["p"])", "invalid type: string \"p\", expected struct PresetInstance"},
          {"null", "invalid type: null, expected a sequence"},
      },
      pf::all);
  EXPECT_EQ(deserialize_preset_instance_list(
                std::string_view("[" + instance(R"(,"bundleId":"a","bundleId":"b")") + "]"))
                .error(),
            "duplicate field `bundleId` at line 1 column 135");
}

TEST(SpecAnimation, ReadsFromTheCatalogueText) {
  pf::run<std::optional<SpecAnimation>>(
      Cases<std::optional<SpecAnimation>>{
          {R"({"duration":2,"tracks":[]})", ""},
          {"null", ""},
          {R"({"duration":2,"tracks":[{"parameterPath":"kernelRadius","keyframes":[[1,0.5],{"timestamp":0,"value":{"a":[1]},"interpolation":null,"comment":"x"}]}]})",
           "", "", "", "",
           [](const std::optional<SpecAnimation>& a) {
             // The first keyframe is the array [1,0.5], which may stop before its interpolation,
             // and the second is an object with a null interpolation and an unknown comment. The
             // value is held as open JSON, so a number and a nested object both pass through
             // unchanged.
             const auto& k = a->tracks[0].keyframes;
             EXPECT_EQ(k[0].value, qj::Value(0.5));
             EXPECT_FALSE(k[1].interpolation);
             EXPECT_EQ(qj::to_text(k[1].value), R"({"a":[1]})");
           }},
          {"[2]", "invalid length 1, expected struct SpecAnimation with 2 elements"},
          {R"({"tracks":[]})", "missing field `duration`"},
          {R"({"duration":2,"tracks":[{"parameterPath":"p","keyframes":[[1]]}]})",
           "invalid length 1, expected struct SpecKeyframe with 3 elements"},
          {R"({"duration":2,"tracks":[["p"]]})",
           "invalid length 1, expected struct SpecTrack with 2 elements"},
          {R"({"duration":2,"tracks":[{"parameterPath":"p","keyframes":[{"timestamp":"0","value":1}]}]})",
           "invalid type: string \"0\", expected f64"},
          {R"("x")", "invalid type: string \"x\", expected struct SpecAnimation"},
      },
      pf::text);
}

TEST(TimelineRecords, RoundTripGeneratedRecords) {
  pf::round_trip<Keyframe>(pf::all);
  pf::round_trip<AnimationTrack>(pf::all);
  pf::round_trip<PresetInstance>(pf::all);
  pf::round_trip<AnimationProject>(pf::all, 20);
  pf::round_trip<SpecKeyframe>(pf::all);
  pf::round_trip<SpecTrack>(pf::all);
  pf::round_trip<SpecAnimation>(pf::all);
}

}  // namespace
