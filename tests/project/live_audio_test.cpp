/*
 * Reads JSON into the live audio records and writes them back, checking both the values and the
 * exact error texts. Tables pair an input with its expected error, empty when the input must be
 * read, and often with a check on the result; pf::run drives the record tables, while the command
 * argument has its own loop. InputLevel's members also stand flattened inside LiveInput and
 * FileInput, so its errors return in their tables. Inputs with two faults matter most: they pin
 * down which member is examined first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "project/live_audio.h"
#include "project_forms.h"

namespace {

namespace qj = quorvane::json;
namespace pf = project_forms;
using namespace quorvane::project;

template <class T>
using Cases = std::vector<pf::Case<T>>;

// A parsed value is visited in sorted key order, not in text order: {"id":7,"gain":"x"} fails on
// gain although id stands first and is wrong too. The text with a line and column in that case
// names id, which is what a reader following the text meets first. An array is accepted as well,
// but only with exactly three elements.
TEST(InputLevel, VisitsMembersInKeyOrder) {
  pf::run<InputLevel>(
      Cases<InputLevel>{
          {R"({"id":"a","gain":1,"muted":false,"label":"x"})", "", "", "", "",
           [](const InputLevel& l) {
             // The unknown key label is dropped on reading, and the integer gain comes back as 1.0
             // because the member is a float.
             EXPECT_EQ(qj::to_text(l), R"({"id":"a","gain":1.0,"muted":false})");
           }},
          {R"(["a",1,false])", ""},
          {R"({"id":"a","gain":0.3,"muted":true})", "", "", "", "",
           [](const InputLevel& l) { EXPECT_EQ(l.gain, 0.3f); }},
          {R"({"id":"a","gain":1e39,"muted":true})", "", "", "", "",
           [](const InputLevel& l) { EXPECT_EQ(l.gain, std::numeric_limits<float>::infinity()); }},
          {R"({"id":"a","gain":1})", "missing field `muted`"},
          {R"({"id":"a"})", "missing field `gain`"},
          {R"({"id":"a","gain":1,"muted":0})", "invalid type: integer `0`, expected a boolean"},
          {R"({"id":7,"gain":1,"muted":true})", "invalid type: integer `7`, expected a string"},
          {R"({"id":7,"gain":"x"})", "invalid type: string \"x\", expected f32", "",
           "invalid type: integer `7`, expected a string at line 1 column 7"},
          {R"(["a",1])", "invalid length 2, expected struct InputLevel with 3 elements"},
          {R"(["a",1,false,0])", "invalid length 4, expected fewer elements in array", "",
           "trailing characters at line 1 column 14",
           "invalid length 4, expected 3 elements in sequence"},
          {"null", "invalid type: null, expected struct InputLevel"},
      },
      pf::all);
  // The wrong type of gain is met before the wrong id, and it is reported ahead of the absent
  // muted.
  EXPECT_EQ(parse_input_level(*qj::parse(R"({"gain":"x","id":7})")).error(),
            "invalid type: string \"x\", expected f32");
}

TEST(LiveBeatControls, ReadsTheCommandArgument) {
  struct Arg {
    std::string args;
    std::string error;  // "" reads
    // Category name expected after a successful read; cases that give no category rely on this
    // default.
    std::string category = "auto";
  };
  // A refusal names the argument and the command ahead of the reason, even when the argument is
  // absent altogether, as in the last case.
  const std::string prefix = "invalid args `controls` for command `start_live_audio`: ";
  // The controls may be an object or an array of at most two elements, settings then category, and
  // what is left out gets its default. A category is a bare name or a single-key map holding null,
  // and case counts: hipHop reads, HipHop does not. When both members are wrong, category is
  // reported because it sorts before settings.
  const std::vector<Arg> cases = {
      {R"({"controls":{}})", ""},
      {R"({"controls":[]})", ""},
      {R"({"controls":[{"bpm":90}]})", ""},
      {R"({"controls":{"category":"hipHop"}})", "", "hipHop"},
      {R"({"controls":{"category":{"rock":null}}})", "", "rock"},
      {R"({"controls":5})", prefix + "invalid type: integer `5`, expected struct LiveBeatControls"},
      {R"({"controls":[{},"jazz",0]})",
       prefix + "invalid length 3, expected fewer elements in array"},
      {R"({"controls":{"category":{"rock":1}}})",
       prefix + "invalid type: integer `1`, expected unit"},
      {R"({"controls":{"category":{}}})",
       prefix + "invalid value: map, expected map with a single key"},
      {R"({"controls":{"category":"HipHop"}})",
       prefix +
           "unknown variant `HipHop`, expected one of `auto`, `electronic`, `hipHop`, "
           "`rock`, `pop`, `jazz`, `classical`, `country`, `blues`, `metal`, `reggae`, `other`"},
      {R"({"controls":{"settings":{"bpm":"x"},"category":3}})",
       prefix + "invalid type: integer `3`, expected string or map"},
      {R"({"controls":{"settings":{"bpm":null}}})", prefix + "invalid type: null, expected f32"},
      {R"({})", prefix + "command start_live_audio missing required key controls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = parse_live_beat_controls("start_live_audio", "controls", *qj::parse(c.args));
    if (!c.error.empty()) {
      // An input that reads by mistake becomes the text "read", so the comparison fails with a
      // clear message and error() is not called on a result that holds a value.
      EXPECT_EQ(r ? std::string("read") : r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(qj::enum_name(r->category), c.category);
    // Settings must equal the defaults unless the case sets bpm. Among the inputs that read, this
    // leaves out [{"bpm":90}], whose category alone is compared.
    if (c.args.find("bpm") == std::string::npos) {
      EXPECT_EQ(r->settings, BeatSettings{});
    }
  }
}

// InputLevel by itself also reads from an array, but this record with its flattened level takes an
// object only, as the last case shows.
TEST(LiveInput, ReadsItsLevelAfterItsOwnMember) {
  pf::run<std::vector<LiveInput>>(
      Cases<std::vector<LiveInput>>{
          {R"([{"deviceId":"d","id":"a","gain":1,"muted":false,"x":null}])", "", "", "", "",
           [](const std::vector<LiveInput>& v) { EXPECT_EQ(v[0].level.id, "a"); }},
          // The level's members stand beside "deviceId"; a key "level" is just another key.
          {R"([{"deviceId":"d","level":5,"id":"a","gain":1,"muted":false}])", "", "", "", "",
           [](const std::vector<LiveInput>& v) { EXPECT_EQ(v[0].level.id, "a"); }},
          {R"([{"id":"a","gain":1,"muted":false}])", "missing field `deviceId`"},
          {R"([{"deviceId":"d","id":"a","muted":false}])", "missing field `gain`"},
          {R"([{"deviceId":5,"id":"a","gain":1,"muted":false}])",
           "invalid type: integer `5`, expected a string"},
          {R"([["d","a",1,false]])", "invalid type: sequence, expected struct LiveInput"},
      },
      pf::values);
}

// Members without the enclosing braces, so that a case can append more keys before it closes the
// object.
const std::string k_file = R"("path":"/a.wav","offsetSec":2,"id":"f","gain":0.5,"muted":false)";

// The record's own members are settled before the level: with path absent and gain a string, the
// missing path is reported. Null is fine for an optional time such as clipStartSec but not for
// offsetSec.
TEST(FileInput, ReadsOwnMembersThenTheLevel) {
  pf::run<std::vector<FileInput>>(
      Cases<std::vector<FileInput>>{
          {"[]", ""},
          {"[{" + k_file + R"(,"clipStartSec":null,"fadeInSec":-1,"other":{}}])", "", "", "", "",
           [](const std::vector<FileInput>& v) {
             EXPECT_EQ(v[0].offsetSec, 2.0);
             EXPECT_FALSE(v[0].clipStartSec);
             // Reading checks the type and not the range, so a negative fade is kept as given.
             EXPECT_EQ(v[0].fadeInSec, -1.0);
           }},
          // The level's members stand beside the own ones; a key "level" is just another key.
          {"[{" + k_file + R"(,"level":null}])", "", "", "", "",
           [](const std::vector<FileInput>& v) { EXPECT_EQ(v[0].level.id, "f"); }},
          {R"([{"path":"/a","offsetSec":null,"id":"f","gain":1,"muted":false}])",
           "invalid type: null, expected f64"},
          {R"([{"path":"/a","offsetSec":0,"id":"f","gain":1}])", "missing field `muted`"},
          {R"([{"path":"/a","offsetSec":0,"id":"f","gain":"x","muted":true}])",
           "invalid type: string \"x\", expected f32"},
          {R"([{"offsetSec":0,"id":"f","gain":"x","muted":true}])", "missing field `path`"},
          {R"([["/a",0]])", "invalid type: sequence, expected struct FileInput"},
          {R"({"path":"/a"})", "invalid type: map, expected a sequence"},
      },
      pf::values);
}

// Optional times absent from the input are written as null rather than left out, and the level's
// three members follow the eight own ones at the same depth.
TEST(FileInput, IsWrittenWithAllElevenKeys) {
  auto inputs = read_file_inputs(*qj::parse("[{" + k_file + "}]"));
  ASSERT_TRUE(inputs.has_value()) << inputs.error();
  std::string out;
  write_file_input((*inputs)[0], out);
  EXPECT_EQ(
      out,
      R"({"path":"/a.wav","offsetSec":2.0,"clipStartSec":null,"clipEndSec":null,"fadeInSec":null,"fadeOutSec":null,"fadeStartSec":null,"fadeEndSec":null,"id":"f","gain":0.5,"muted":false})");
  FileInput odd = (*inputs)[0];
  // Widened to double, 0.1f would print as 0.10000000149 or longer; the comma in the text searched
  // for below makes sure that the short form is written.
  odd.level.gain = 0.1f;
  // JSON has no NaN, so the writer must put null in its place.
  odd.clipEndSec = std::nan("");
  // The first record's text already holds "clipEndSec":null and would satisfy the search below if
  // it stayed in the buffer.
  out.clear();
  write_file_input(odd, out);
  EXPECT_NE(out.find(R"("clipEndSec":null)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("gain":0.1,)"), std::string::npos) << out;
}

// InputLevel goes through by itself and again as the level of LiveInput and FileInput, so a fault
// in its members can fail three of these four calls.
TEST(LiveAudioRecords, RoundTripGeneratedRecords) {
  pf::round_trip<InputLevel>(pf::all);
  pf::round_trip<LiveBeatControls>(pf::all);
  pf::round_trip<LiveInput>(pf::all);
  pf::round_trip<FileInput>(pf::all);
}

}  // namespace
