/*
 * Checks how export requests are read from JSON: the timeline with its tracks and keyframes, the
 * export settings, and the audio track inside them. Most tests hand a table of JSON texts to a
 * shared runner, pairing each text with an expected error or with a check of the value read.
 * Records may come as objects or as arrays, and the tables fix which members are required, which
 * have defaults and which error is reported first. The last test sends generated records of the
 * same types through a round trip.
 */
#include <gtest/gtest.h>

#include "project/export_request.h"
#include "project/timeline.h"
#include "project_forms.h"

namespace {

namespace qj = quorvane::json;
namespace pf = project_forms;
using namespace quorvane::project;
using Request = export_request::AnimationProject;
using RequestKeyframe = export_request::Keyframe;

template <class T>
using Cases = std::vector<pf::Case<T>>;

// The tail shared by errors about an unknown easing; a case puts the refused name in front of it.
const char* const k_easings =
    "expected one of `linear`, `ease-in`, `ease-out`, `ease-in-out`, `step`, `custom`";

// The request type is a smaller form of the project timeline, so a timeline object taken from a
// project must read here too. Members that only the project form has are skipped in an object. In
// an array they shift the positions and fail: `false` at index 5 stands where the request expects
// tracks.
TEST(ExportRequest, ReadsTheProjectTimelineObjectDroppingItsExtras) {
  const std::string document_timeline =
      R"({"id":"a","name":"n","duration":10,"frameRate":30,"dropLastFrame":true,)"
      R"("tracks":[{"id":"t","effectId":"e","parameterPath":"p","step":1,"keyframes":[)"
      R"({"id":"k","timestamp":0,"value":1,"interpolation":"ease-in","presetInstanceId":"i"}]}],)"
      R"("presetInstances":[],"timelineCollapsedGroups":["folder:x"],"createdAt":"c","updatedAt":"u"})";
  // Proves first that the sample is a valid project timeline; otherwise the request read below
  // would say nothing about the two forms agreeing.
  ASSERT_TRUE(parse_animation_project(std::string_view(document_timeline)).has_value());
  // A length error names the index of the first required element that is absent, not always the
  // array's size. `["a","n",1]` fails at index 3, the frame rate. `["a","n",1,30]` passes index 4,
  // because frameStep has a default, and fails at index 5, tracks. In the nine-element case,
  // column 28 is where the surplus 0 stands.
  pf::run<Request>(
      Cases<Request>{
          {document_timeline, "", "", "", "",
           [](const Request& r) {
             EXPECT_EQ(r.duration, 10.0);
             // The sample has no frameStep, so this is the default. An explicit 0 is also
             // accepted, as the next case shows.
             EXPECT_EQ(r.frameStep, 1u);
             // Writing the tracks back shows what was kept. The keyframe's presetInstanceId is
             // gone, timestamp and step come out as 0.0 and 1.0 because they are held as floating
             // point, and value stays 1 because it keeps the JSON it was given.
             EXPECT_EQ(
                 qj::to_text(r.tracks),
                 R"([{"id":"t","effectId":"e","parameterPath":"p","keyframes":[{"id":"k","timestamp":0.0,"value":1,"interpolation":"ease-in"}],"step":1.0}])");
           }},
          {R"(["a","n",1,30,0,[],"c","u"])", "", "", "", "",
           [](const Request& r) { EXPECT_EQ(r.frameStep, 0u); }},
          {R"(["a","n",1,30,1,false,[],[],[],"c","u"])",
           "invalid type: boolean `false`, expected a sequence"},
          {R"(["a","n",1,30])",
           "invalid length 5, expected struct AnimationProject with 8 elements"},
          {R"(["a","n",1])", "invalid length 3, expected struct AnimationProject with 8 elements"},
          {R"(["a","n",1,30,1,[],"c","u",0])", "invalid length 9, expected fewer elements in array",
           "", "trailing characters at line 1 column 28",
           "invalid length 9, expected 8 elements in sequence"},
          {R"({"id":"a","name":"n","duration":1,"frameRate":1,"createdAt":"c","updatedAt":"u"})",
           "missing field `tracks`"},
          {R"({"id":"a","duration":null})", "invalid type: null, expected f64"},
          {R"({"frameStep":2.5})", "invalid type: floating point `2.5`, expected u32"},
          {R"({"frameStep":-1})", "invalid value: integer `-1`, expected u32"},
      },
      pf::values);
}

// Only the fifth element, step, may be left out of a track array. The keyframe ending in "i" fails
// because its seventh place is disabled in this record, whereas the project keyframe has
// presetInstanceId there.
TEST(ExportRequest, TracksAndKeyframesAreTheSmallRecords) {
  pf::run<std::vector<export_request::AnimationTrack>>(
      Cases<std::vector<export_request::AnimationTrack>>{
          {R"([["t","e","p",[]]])", ""},
          {R"([["t","e","p",[],null]])", "", "", "", "",
           [](const std::vector<export_request::AnimationTrack>& t) {
             // A null step reads the same as an absent one.
             EXPECT_FALSE(t.at(0).step.has_value());
           }},
          {R"([["t","e","p",[],0.5]])", "", "", "", "",
           [](const std::vector<export_request::AnimationTrack>& t) {
             EXPECT_EQ(t.at(0).step, 0.5);  // the step of a discrete parameter
           }},
          {R"([["t","e","p",[],null,0]])", "invalid length 6, expected fewer elements in array"},
          {R"([["t","e","p"]])",
           "invalid length 3, expected struct AnimationTrack with 5 elements"},
          {R"([{"id":"t","effectId":"e","parameterPath":"p","keyframes":[["k","n",0,1,"step",null,"i"]]}])",
           "invalid type: string \"i\", expected a boolean"},
          {"[5]", "invalid type: integer `5`, expected struct AnimationTrack"},
      },
      pf::values);
  // `["k"]` reports length 2, not 1: the name at index 1 is optional, so the timestamp at index 2
  // is the first element missed. A bezier needs exactly four numbers when it is not null, and
  // disabled may be absent but not null.
  pf::run<RequestKeyframe>(
      Cases<RequestKeyframe>{
          {R"(["k",null,0,null,"custom"])", "", "", "", "",
           [](const RequestKeyframe& k) {
             // A null value counts as present; leaving the member out is an error. The custom
             // easing is accepted here without a bezier.
             EXPECT_TRUE(k.value.is_null());
             EXPECT_EQ(k.interpolation, export_request::KeyframeInterpolation::custom);
           }},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":{"step":null},"presetInstanceId":"p"})",
           "", "", "", "",
           [](const RequestKeyframe& k) {
             // The object form of an easing needs one key with a null value. The unknown
             // presetInstanceId is skipped.
             EXPECT_EQ(k.interpolation, export_request::KeyframeInterpolation::step);
           }},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":"Linear"})",
           std::string("unknown variant `Linear`, ") + k_easings},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":{"custom":{}}})",
           "invalid type: map, expected unit"},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":{"linear":1}})",
           "invalid type: integer `1`, expected unit"},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":{}})",
           "invalid value: map, expected map with a single key"},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":3})",
           "invalid type: integer `3`, expected string or map"},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":"step","bezier":[1,2,3]})",
           "invalid length 3, expected an array of length 4"},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":"step","bezier":[1,2,3,4,5]})",
           "invalid length 5, expected fewer elements in array"},
          {R"({"id":"k","timestamp":0,"value":1,"interpolation":"step","disabled":null})",
           "invalid type: null, expected a boolean"},
          {R"({"id":"k","timestamp":0,"interpolation":"step"})", "missing field `value`"},
          {R"(["k"])", "invalid length 2, expected struct Keyframe with 7 elements"},
          {R"(["k",null,0,1,"step",null,false,0])",
           "invalid length 8, expected fewer elements in array"},
          {"5", "invalid type: integer `5`, expected struct Keyframe"},
      },
      pf::values);
}

// Appends `members` to an otherwise complete object, so the text must begin with a comma. A key
// that repeats one already in the base is allowed, and the later value is the one read, which lets
// a case override a single setting.
std::string config(const std::string& members) {
  return R"({"outputPath":"/o.mp4","format":"mp4","codec":"h264","quality":80,"resolution":[1920,1080],"frameRate":30)" +
         members + "}";
}

TEST(AnimationExportConfig, ReadsItsKindsAndTheAudioTrack) {
  // Six array elements suffice, as audio and keepFrames have defaults; with five, the frame rate
  // is missing. Quality must fit 8 bits, so 255 reads and 256 does not, and no narrower limit
  // applies. In `[4294967296]` the element is one above the largest 32-bit value and is reported
  // before the missing second element.
  pf::run<AnimationExportConfig>(
      Cases<AnimationExportConfig>{
          {config(R"(,"audio":null,"other":[1])"), "", "", "", "",
           [](const AnimationExportConfig& c) {
             // A null audio member means no audio track, the same as leaving it out.
             EXPECT_FALSE(c.audio);
             EXPECT_FALSE(c.keepFrames);
             EXPECT_EQ(std::get<0>(c.resolution), 1920u);
             EXPECT_EQ(std::get<1>(c.resolution), 1080u);
           }},
          {config(R"(,"quality":255,"format":{"webm":null},"resolution":[0,0])"), ""},
          {R"(["/o","gif","vp9",1,[2,3],24])", ""},
          {R"(["/o","gif","vp9",1,[2,3]])",
           "invalid length 5, expected struct AnimationExportConfig with 8 elements"},
          {R"(["/o","gif","vp9",1,[2,3],24,null,false,0])",
           "invalid length 9, expected fewer elements in array"},
          {config(R"(,"quality":256)"), "invalid value: integer `256`, expected u8"},
          {config(R"(,"quality":-1)"), "invalid value: integer `-1`, expected u8"},
          {config(R"(,"quality":50.5)"), "invalid type: floating point `50.5`, expected u8"},
          {config(R"(,"resolution":[1920])"), "invalid length 1, expected a tuple of size 2"},
          {config(R"(,"resolution":[])"), "invalid length 0, expected a tuple of size 2"},
          {config(R"(,"resolution":[1920,1080,1])"),
           "invalid length 3, expected fewer elements in array"},
          {config(R"(,"resolution":[4294967296])"),
           "invalid value: integer `4294967296`, expected u32"},
          {config(R"(,"resolution":[1.5,1])"), "invalid type: floating point `1.5`, expected u32"},
          {config(R"(,"resolution":"1920x1080")"),
           "invalid type: string \"1920x1080\", expected a tuple of size 2"},
          {config(R"(,"format":"MP4")"),
           "unknown variant `MP4`, expected one of `mp4`, `mov`, `webm`, `gif`"},
          {config(R"(,"codec":"av1","quality":"x")"),
           "unknown variant `av1`, expected one of `h264`, `h265`, `prores`, `vp9`"},
          {R"({"outputPath":"/o"})", "missing field `format`"},
          {"true", "invalid type: boolean `true`, expected struct AnimationExportConfig"},
          {config(R"(,"audio":{"sourcePath":"/a.wav","trimInSecs":0,"enabled":1})"),
           "invalid type: integer `1`, expected a boolean"},
      },
      pf::values);
}

TEST(AudioExportConfig, ReadsWithItsOptionalMembers) {
  // Left without its closing bracket so that the loop below can extend it; it already holds the
  // two leading required elements.
  const std::string prefix = R"(["/a.wav",0)";
  std::vector<pf::Case<std::optional<AudioExportConfig>>> cases = {
      {"null", ""},
      {R"({"sourcePath":"/a","trimInSecs":1,"enabled":true,"volume":2.5,"trimOutSecs":null})", "",
       "", "", "",
       [](const std::optional<AudioExportConfig>& a) {
         // The volume is kept as given, with no clamp to 1.
         EXPECT_EQ(a->volume, 2.5);
         EXPECT_FALSE(a->trimOutSecs);
       }},
      {R"({"sourcePath":"/a","trimInSecs":1})", "missing field `enabled`"},
      {"[]", "invalid length 0, expected struct AudioExportConfig with 7 elements"},
      {R"(["/a"])", "invalid length 1, expected struct AudioExportConfig with 7 elements"},
      {R"(["/a",0,null,null,null,null,true,0])",
       "invalid length 8, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct AudioExportConfig"},
  };
  // Here n is the number of elements. Whether the array stops after 2 or after 6, the error says
  // length 6, since the elements from index 2 to 5 are optional and enabled at index 6 is the next
  // required one.
  for (int n = 2; n <= 6; ++n) {
    std::string a = prefix;
    // Starts at 2 because the prefix already holds two elements; n = 4 gives
    // `["/a.wav",0,null,null]`.
    for (int i = 2; i < n; ++i) a += ",null";
    cases.push_back(
        {a + "]", "invalid length 6, expected struct AudioExportConfig with 7 elements"});
  }
  pf::run(cases, pf::values);
}

// Generated records reach combinations of members that the tables above do not list.
TEST(ExportRequestRecords, RoundTripGeneratedRecords) {
  pf::round_trip<RequestKeyframe>(pf::all);
  pf::round_trip<export_request::AnimationTrack>(pf::all);
  pf::round_trip<Request>(pf::all, 20);
  pf::round_trip<AudioExportConfig>(pf::all);
  pf::round_trip<AnimationExportConfig>(pf::all);
}

}  // namespace
