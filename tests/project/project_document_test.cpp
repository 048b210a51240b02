/*
 * Pins what the project readers accept and the exact words of their refusals, for the root record
 * and the member records it holds. Small builders splice JSON fragments into whole documents,
 * either as an object with named members or as an array with members by position. Tables of such
 * inputs go to pf::run, which reads them through the forms chosen by a mask and compares either
 * the error or the text written back. The test of trailing text calls parse_project_document
 * directly, because it concerns what surrounds the document. Error wording is part of the contract
 * here, so rewording a reader's message breaks these tables.
 */
#include <gtest/gtest.h>

#include "project/project_document.h"
#include "project_forms.h"

namespace {

namespace qj = quorvane::json;
namespace pf = project_forms;
using namespace quorvane::project;

// Rows fill pf::Case by position: JSON, value-form error, text position, text-only error,
// content-only error, check. An empty second string means the read must succeed, which is why rows
// with a lambda carry four empty strings before it.
template <class T>
using Cases = std::vector<pf::Case<T>>;

// A complete object, so it can stand both as the value of a named member and as an element of the
// array form.
const std::string k_media =
    R"({"primary":{"type":"image","referenceType":"embedded","filename":"a.png","mimeType":"image/png","dimensions":{"width":2,"height":1}}})";
// Five members with a trailing comma and no braces; whatever is joined on must begin with another
// member.
const std::string k_head = R"("version":"1","id":"p","name":"n","createdAt":"c","updatedAt":"u",)";
// The nine required members, then `more`.
std::string project(const std::string& more = "") {
  // The text in more lands just before the closing brace, so it must bring its own leading comma,
  // as in ,"masks":null. Naming a required member there produces a repeated key.
  return "{" + k_head + R"("media":)" + k_media +
         R"(,"canvas":{},"items":[],"animation":{"enabled":false})" + more + "}";
}
// Accepts 9 to 16 elements. A smaller count still gives the nine required ones, and a larger one
// would index past the end of tail.
std::string project_array(int elements) {
  std::string s = R"(["1","p","n","c","u",)" + k_media + R"(,{},[],{"enabled":false})";
  // Elements 10 to 15 are the members that an object may omit, and the last null is a surplus
  // sixteenth. The {} and [] stand where masks and controlBindings go, since those two refuse null
  // while the other four accept it.
  const char* tail[] = {"null", "null", "{}", "null", "[]", "null", "null"};
  // For 10 elements the loop runs once and adds tail[0]; for 16 it ends with tail[6], the last
  // entry.
  for (int i = 9; i < elements; ++i) s += std::string(",") + tail[i - 9];
  return s + "]";
}
// Left without its closing brace so that a case can add members such as trimIn before closing it.
const std::string k_asset_head =
    R"({"type":"video","referenceType":"relative","filename":"v.mp4","mimeType":"video/mp4","dimensions":[4,3])";
// Holds the five members a mixer input cannot do without, again left open. The offset is spelled
// offsetSec here, but AudioSettings spells its own offsetSecs.
const std::string k_input_head = R"({"id":"i","kind":"live","offsetSec":0,"gain":1,"muted":false)";

TEST(QuorvaneProject, ReadsTheRootRecordInBothForms) {
  // Runs from text alone because the repeated items key is an error only there. That row's second
  // items is a map, yet the duplicate is what gets reported, so the key is refused before its
  // value is judged.
  pf::run<QuorvaneProject>(
      Cases<QuorvaneProject>{
          {"{}", "missing field `version`"},
          {"{" + k_head + R"("media":)" + k_media + R"(,"canvas":{}})", "missing field `items`"},
          {project(), "", "", "", "",
           [](const QuorvaneProject& p) {
             EXPECT_TRUE(p.masks.empty());
             EXPECT_TRUE(p.controlBindings.empty());
             EXPECT_FALSE(p.exportSettings || p.thumbnail || p.audio || p.controlInput);
           }},
          {project(R"(,"exportSettings":null,"thumbnail":null,"audio":null,"controlInput":null)"),
           ""},
          {project(R"(,"masks":null)"), "invalid type: null, expected a map"},
          {project(R"(,"controlBindings":null)"), "invalid type: null, expected a sequence"},
          {project(R"(,"items":{})"), "duplicate field `items`", "", "", "", {}},
          {R"({"version":2})", "invalid type: integer `2`, expected a string"},
          {R"({"version":""})", "missing field `id`"},
          {project_array(9), "invalid length 9, expected struct QuorvaneProject with 15 elements"},
          {project_array(10), "", "", "", "",
           [](const QuorvaneProject& p) {
             // The tenth element has to be present even when it is null: nine elements fail, ten
             // read. The five after it may be left out and take their empty defaults.
             EXPECT_FALSE(p.exportSettings);
             EXPECT_TRUE(p.masks.empty() && p.controlBindings.empty());
           }},
          {project_array(15), ""},
          {project(R"(,"newerMember":{"x":[1,2]},"masks":{"a":"1","b":"2"})"), "", "", "", "",
           [](const QuorvaneProject& p) { EXPECT_EQ(p.masks.size(), 2u); }},
          {"true", "invalid type: boolean `true`, expected struct QuorvaneProject"},
      },
      pf::text);
}

// With 16 elements the wording splits: the value forms report the length, while text reports
// trailing characters at the point where the surplus begins.
TEST(QuorvaneProject, ValueFormsAgreeWithText) {
  // The duplicate key above is the text form's alone; the rest agree across forms.
  pf::run<QuorvaneProject>(
      Cases<QuorvaneProject>{
          {"{}", "missing field `version`"},
          {project(), ""},
          {project(R"(,"masks":null)"), "invalid type: null, expected a map"},
          {project_array(9), "invalid length 9, expected struct QuorvaneProject with 15 elements"},
          {project_array(10), ""},
          {project_array(16), "invalid length 16, expected fewer elements in array", "",
           "trailing characters at line 1 column #"},
      },
      pf::text | pf::values);
}

TEST(QuorvaneProject, TextAfterTheDocumentIsRefused) {
  // Space, tab, carriage return and newline are the four whitespace characters of JSON, so they
  // may follow the document.
  EXPECT_TRUE(parse_project_document(project() + " \t\r\n").has_value());
  // The vertical tab is whitespace to C but not to JSON, so it is refused like any other stray
  // character.
  for (const std::string tail : {" x", "{}", "\v"}) {
    auto r = parse_project_document(project() + tail);
    ASSERT_FALSE(r.has_value()) << tail;
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
  }
  // A byte order mark is not skipped; the error points at the very first byte.
  auto bom = parse_project_document("\xEF\xBB\xBF" + project());
  ASSERT_FALSE(bom.has_value());
  EXPECT_EQ(bom.error(), "expected value at line 1 column 1");
  // A repeated key inside `masks` keeps its last value.
  auto masks = parse_project_document(project(R"(,"masks":{"k":"a","k":"b"})"));
  ASSERT_TRUE(masks.has_value()) << masks.error();
  // This differs from a repeated member of the root record, which is an error in text.
  EXPECT_EQ(masks->masks.at("k"), "b");
}

// A failed ASSERT inside pf::run leaves only that table, so the later tables in the same test
// still run.
TEST(MemberRecords, ReadDimensionsMediaAndCanvas) {
  // Whole numbers written with a fraction are refused: 1920.0 is a floating point value to the
  // reader. 4294967295 is the largest u32 and reads, and zero is allowed.
  pf::run<Dimensions>(
      Cases<Dimensions>{
          {R"({"width":1920.0,"height":1})", "invalid type: floating point `1920.0`, expected u32"},
          {R"({"width":4294967295,"height":0})", ""},
          {"[1920, 1080]", "", "", "", "",
           [](const Dimensions& d) {
             // A check runs once, on the first form that reads; the remaining forms are held to it
             // by comparing their written text.
             EXPECT_EQ(d, (Dimensions{1920, 1080}));
           }},
      },
      pf::all);
  pf::run<MediaAssets>(
      Cases<MediaAssets>{
          {"[" + k_asset_head + "}]",
           "invalid length 1, expected struct MediaAssets with 2 elements"},
          {"[" + k_asset_head + "},null]", ""},
          {R"({"primary":)" + k_asset_head + R"(},"additional":[]})", "", "", "", "",
           [](const MediaAssets& m) { EXPECT_TRUE(m.additional && m.additional->empty()); }},
          {R"({"primary":)" + k_asset_head + R"(},"additional":{}})",
           "invalid type: map, expected a sequence"},
      },
      pf::all);
  // Nine of the twelve elements, left without the closing bracket. As with the root record, the
  // tenth must be given even as null, while the last two may be missing.
  const std::string nine = R"(["image","embedded",null,null,"a","b",[1,1],null,null)";
  pf::run<MediaAsset>(
      Cases<MediaAsset>{
          {nine + "]", "invalid length 9, expected struct MediaAsset with 12 elements"},
          {nine + ",null]", "", "", "", "",
           [](const MediaAsset& a) { EXPECT_FALSE(a.trimIn || a.trimOut); }},
          {nine + R"(,null,3,null])", ""},
          {k_asset_head + R"(,"duration":3,"trimIn":0})", "", "", "", "",
           [](const MediaAsset& a) {
             // The integer 3 is accepted for a floating point member, although the reverse, 2.5
             // for trimIn, is refused.
             EXPECT_EQ(a.duration, 3.0);
             EXPECT_EQ(a.trimIn, 0u);
           }},
          {R"({"type":"Image"})",
           "unknown variant `Image`, expected one of `image`, `video`, `sequence`"},
          {k_asset_head + R"(,"trimIn":-1})", "invalid value: integer `-1`, expected u64"},
          {k_asset_head + R"(,"trimIn":2.5})", "invalid type: floating point `2.5`, expected u64"},
          {R"({"filename":"f"})", "missing field `type`"},
      },
      pf::all);
  pf::run<CanvasSettings>(
      Cases<CanvasSettings>{
          {R"({"blankColorSpace":"Display-P3"})",
           "unknown variant `Display-P3`, expected `srgb` or `display-p3`"},
          {R"({"blankColorSpace":{"display-p3":null},"viewState":[1,0,0],"other":1})", "", "", "",
           "",
           [](const CanvasSettings& c) {
             // An enum value may be a plain string or a map with the variant as its single key and
             // null as its value. The unknown member named other is ignored.
             EXPECT_EQ(c.blankColorSpace, BlankColorSpace::DisplayP3);
             EXPECT_EQ(c.viewState, (ViewState{1.0, 0.0, 0.0}));
           }},
          {R"({"viewState":[1,0]})", "invalid length 2, expected struct ViewState with 3 elements"},
          {R"({"viewState":{"zoom":1,"panY":0}})", "missing field `panX`"},
          {R"({"previewQuality":"high"})", "invalid type: string \"high\", expected f64"},
          {"[null,null,null]", ""},
          // The background is colour text, kept exactly as written; bytes are refused.
          {R"({"backgroundColor":"#707070"})", "", "", "", "",
           [](const CanvasSettings& c) {
             EXPECT_EQ(c.backgroundColor, "#707070");
             // Members that were not given are left out of the written text rather than written as
             // null.
             EXPECT_EQ(qj::to_text(c), R"({"backgroundColor":"#707070"})");
           }},
          {R"([null,null,null," #AbC8 "])", "", "", "", "",
           [](const CanvasSettings& c) { EXPECT_EQ(c.backgroundColor, " #AbC8 "); }},
          {R"({"backgroundColor":null})", "", "", "", "",
           [](const CanvasSettings& c) { EXPECT_FALSE(c.backgroundColor); }},
          {R"({"backgroundColor":[112,112,112,255]})",
           "invalid type: sequence, expected a string"},
      },
      pf::all);
  // Covers the two value forms only, so these rows say nothing about wording from text or buffered
  // content. In the first row still is a known mode, which lets the read get as far as the missing
  // enabled.
  pf::run<AnimationSettings>(
      Cases<AnimationSettings>{
          {R"({"previewMode":"still"})", "missing field `enabled`"},
          {R"({"enabled":true,"previewMode":{"realtime":null}})", ""},
          {R"({"enabled":true,"previewMode":1})",
           "invalid type: integer `1`, expected string or map", "", "", ""},
          {R"([false,null])",
           "invalid length 2, expected struct AnimationSettings with 3 elements"},
      },
      pf::values);
}

TEST(MemberRecords, ReadAudioExportAndControlInput) {
  pf::run<AudioSettings>(
      Cases<AudioSettings>{
          {R"([null,null,null,"file"])", "", "", "", "",
           [](const AudioSettings& a) {
             EXPECT_EQ(a.source, "file");
             // Zero is the default when the member is absent, but an explicit null is refused. In
             // the next row the misspelt offsetSec is ignored as unknown, so its 2 never arrives.
             EXPECT_EQ(a.offsetSecs, 0.0);
           }},
          {"[null,null,null]", "invalid length 3, expected struct AudioSettings with 11 elements"},
          {R"({"source":"live","offsetSec":2})", "", "", "", "",
           [](const AudioSettings& a) { EXPECT_EQ(a.offsetSecs, 0.0); }},
          {R"({"source":"live","offsetSecs":null})", "invalid type: null, expected f64"},
          {R"({"inputs":[]})", "missing field `source`"},
          {R"({"source":"","inputs":[],"volume":7,"path":"p","deviceName":"d"})", "", "", "", "",
           [](const AudioSettings& a) { EXPECT_TRUE(a.inputs && a.inputs->empty() && a.path); }},
          {R"({"source":"","inputs":null,"musicCategory":{"hipHop":null}})", "", "", "", "",
           [](const AudioSettings& a) {
             // A null list reads as absent, whereas the empty list in the row above stays present.
             EXPECT_FALSE(a.inputs);
             EXPECT_EQ(a.musicCategory, MusicCategory::hip_hop);
           }},
      },
      pf::all);
  // The length in an array error is the index of the first element that is absent and may not be,
  // not the count given. Three elements report 8: indexes 3 to 7 may be omitted, and index 8,
  // offsetSec, may not.
  pf::run<AudioMixerInput>(
      Cases<AudioMixerInput>{
          {k_input_head + "}", ""},
          {R"(["i","live",null,null,null,null,null,null,0,null,null,null,null,1])",
           "invalid length 14, expected struct AudioMixerInput with 15 elements"},
          {R"(["i","live",null])",
           "invalid length 8, expected struct AudioMixerInput with 15 elements"},
          {R"(["i","live",null,null,null,null,null,null,0,null,null,null,null,1,true])", ""},
          {R"({"id":"i","offsetSec":0})", "missing field `kind`"},
          {R"({"id":"i","kind":"k","offsetSecs":0,"gain":1,"muted":false})",
           "missing field `offsetSec`"},
          {k_input_head + R"(,"referenceType":"Embedded"})",
           "unknown variant `Embedded`, expected one of `embedded`, `filepath`, `relative`"},
      },
      pf::all);
  // quality stops one below 4294967296, which is an invalid value, while 80.5 is an invalid type.
  // In the array form the third element may be null but not left out, and the fourth takes
  // arbitrary nested JSON.
  pf::run<std::optional<ExportConfig>>(
      Cases<std::optional<ExportConfig>>{
          {"null", ""},
          {R"({"format":"png","quality":80.5})",
           "invalid type: floating point `80.5`, expected u32"},
          {R"({"format":"png","quality":1,"settings":[]})",
           "invalid type: sequence, expected a map"},
          {R"({"format":"png","quality":4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"(["png",1])", "invalid length 2, expected struct ExportConfig with 4 elements"},
          {R"(["png",1,null,{"a":[1,{"b":null}],"c":true}])", ""},
      },
      pf::all);
  // An empty array reports length 2, because midiDevice and oscPort may be omitted and connected,
  // at index 2, may not. 65536 is one past the u16 range, and 9.0e3 is refused by type even though
  // it equals 9000.
  pf::run<std::optional<ProjectControlInput>>(
      Cases<std::optional<ProjectControlInput>>{
          {R"({"oscPort":65536,"connected":true,"enabled":true})",
           "invalid value: integer `65536`, expected u16"},
          {R"({"oscPort":9.0e3})", "invalid type: floating point `9000.0`, expected u16"},
          {"[]", "invalid length 2, expected struct ProjectControlInput with 4 elements"},
          {"[null,9000,true]",
           "invalid length 3, expected struct ProjectControlInput with 4 elements"},
          {"[null,null,true,true]", ""},
          {R"({"enabled":true})", "missing field `connected`"},
          {R"({"midiDevice":["m"],"connected":false,"enabled":true})", "", "", "", "",
           [](const std::optional<ProjectControlInput>& c) {
             // The input is an object, not null, so the optional holds a record and can be
             // dereferenced. A device given as a one-element array leaves its second member unset.
             EXPECT_EQ(c->midiDevice, (ProjectMidiDevice{"m", std::nullopt}));
           }},
          {R"({"midiDevice":[]})",
           "invalid length 0, expected struct ProjectMidiDevice with 2 elements"},
          {"true", "invalid type: boolean `true`, expected struct ProjectControlInput"},
      },
      pf::all);
}

}  // namespace
