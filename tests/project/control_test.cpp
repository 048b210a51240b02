/*
 * Checks how the control records of a project (transport and parameter targets, numeric ranges,
 * MIDI and OSC inputs, bindings, preset bounds) are read from JSON and written back. Most tests
 * hand a table of rows to `pf::run`, where a row pairs an input with either the exact error words
 * and position or a check on the record that was read. Separate assertions cover repeated members,
 * direct calls to the parsers and writers, and member order in the output. The last test sends
 * generated records through a write and a read. The tests share two constant message tails and no
 * mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "project/control.h"
#include "project_forms.h"

namespace {

namespace qj = quorvane::json;
namespace pf = project_forms;
using namespace quorvane::project;

// A row holds the JSON, the expected error, and the `line:column` where the text reader reports
// it. The fourth and fifth strings give the wording of single input forms where they do not agree,
// the fourth being the complete text error with its position. The check on the record comes sixth,
// so a row that reads has to fill the five strings before it. Trailing members that a row does not
// need are left out.
template <class T>
using Cases = std::vector<pf::Case<T>>;

// Tail of the unknown-variant message for an action. The names must stand in the order in which
// the reader lists them, since errors are compared as whole strings.
const char* const k_actions =
    "expected one of `playPause`, `play`, `pause`, `stop`, `previousFrame`, `nextFrame`, "
    "`start`, `end`, `loop`";

// The tag may stand anywhere in an object but must come first in an array. Array lengths leave the
// tag out: `["parameter","e1"]` is reported as length 1, and `["transport","stop","x"]` as length
// 2. An action may also be a map with a single key whose content is null or an empty map, so
// `{"pause":null}` equals `"pause"`, while `{"play":1}` is refused.
TEST(ControlTarget, ReadsEveryFormAlike) {
  // Builds the check for one expected action. The inner lambda captures `a` by value because it is
  // called after this one has returned.
  auto transport = [](TransportAction a) {
    return [a](const ControlTarget& t) {
      // Stops the check on a wrong kind, because `std::get` on the next line would throw for a
      // target that holds the other alternative.
      ASSERT_EQ(t.kind(), ControlTargetKind::transport);
      EXPECT_EQ(std::get<TransportTarget>(t.value).action, a);
    };
  };
  pf::run<ControlTarget>(
      Cases<ControlTarget>{
          {R"({"action":"stop","kind":"transport"})", "", "", "", "",
           transport(TransportAction::stop)},
          {R"(["transport","stop"])", "", "", "", "", transport(TransportAction::stop)},
          {R"({"kind":"transport","action":{"pause":null}})", "", "", "", "",
           transport(TransportAction::pause)},
          {R"({"kind":"transport","action":{"pause":{}}})", "", "", "", "",
           transport(TransportAction::pause)},
          {R"(["parameter","e1","p"])", "", "", "", "",
           [](const ControlTarget& t) {
             // The array stops after two of the three members. Only the last, `valueOptions`, may
             // be missing, and it then reads as none.
             EXPECT_FALSE(std::get<ParameterTarget>(t.value).valueOptions.has_value());
           }},
          {R"({"kind":"parameter","effectId":"e","parameterPath":"p","valueOptions":null,
              "action":"stop","label":1})",
           "", "", "", "",
           [](const ControlTarget& t) {
             // A null `valueOptions` counts as none and is not written back. `action` belongs to
             // the other kind and `label` to neither, and both are skipped without an error.
             EXPECT_EQ(qj::to_text(t),
                       R"({"kind":"parameter","effectId":"e","parameterPath":"p"})");
           }},
          {R"({"kind":"parameter","effectId":"e","parameterPath":"p","valueOptions":[]})", "", "",
           "", "",
           [](const ControlTarget& t) {
             // An empty list is not the same as none: it is kept and written as `[]`.
             EXPECT_EQ(
                 qj::to_text(t),
                 R"({"kind":"parameter","effectId":"e","parameterPath":"p","valueOptions":[]})");
           }},
          {R"(["parameter","e1"])",
           "invalid length 1, expected struct variant ControlTarget::Parameter with 3 elements",
           "1:18"},
          {R"(["transport","stop","x"])", "invalid length 2, expected 1 element in sequence",
           "1:24"},
          {R"({"kind":"transport","action":"Play"})",
           std::string("unknown variant `Play`, ") + k_actions, "1:36"},
          {R"({"kind":"transport","action":3})",
           "invalid type: integer `3`, expected string or map", "1:31"},
          {R"({"kind":"transport","action":{}})",
           "invalid value: map, expected map with a single key", "1:32"},
          {R"({"kind":"transport","action":{"play":1}})",
           "invalid type: integer `1`, expected unit", "1:40"},
          {R"({"kind":"Parameter"})",
           "unknown variant `Parameter`, expected `parameter` or `transport`", "1:20"},
          {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier", "1:10"},
          {R"({"effectId":"e"})", "missing field `kind`", "1:16"},
          {"[]", "missing field `kind`", "1:2"},
          {R"({"kind":"parameter","parameterPath":"p"})", "missing field `effectId`", "1:40"},
          {R"({"kind":"transport"})", "missing field `action`", "1:20"},
          {R"({"kind":"parameter","effectId":"e","parameterPath":"p","valueOptions":5})",
           "invalid type: integer `5`, expected a sequence", "1:72"},
          {R"({"kind":"parameter","effectId":"e","parameterPath":"p","valueOptions":[true]})",
           "data did not match any variant of untagged enum ControlChoiceValue", "1:77"},
          {"null", "invalid type: null, expected internally tagged enum ControlTarget", "1:4"},
      },
      pf::all);
}

// The error carries column 55, the closing brace of the object, and not the place of the second
// `kind`, which ends at column 26. Records without a tag report a repeated member right behind its
// second name instead.
TEST(ControlTarget, TagGivenTwiceInTextFails) {
  EXPECT_EQ(deserialize_control_target(
                std::string_view(R"({"kind":"transport","kind":"transport","action":"stop"})"))
                .error(),
            "duplicate field `kind` at line 1 column 55");
}

// The input names `kind` last, so the expected output shows that the writer sets the order itself
// and does not keep that of the source.
TEST(ControlTarget, KindIsWrittenFirstInBothLayouts) {
  auto t =
      deserialize_control_target(std::string_view(R"({"action":"nextFrame","kind":"transport"})"));
  // Ends the test on a failed read and prints the reader's error, since `*t` below needs a value.
  ASSERT_TRUE(t.has_value()) << t.error();
  std::string compact, indented;
  // Each output appends to the string it was given, so the two layouts need a string each.
  qj::TextOutput c(compact), i(indented, qj::Layout::indented);
  write_control_target(*t, c);
  write_control_target(*t, i);
  EXPECT_EQ(compact, R"({"kind":"transport","action":"nextFrame"})");
  EXPECT_EQ(indented, "{\n  \"kind\": \"transport\",\n  \"action\": \"nextFrame\"\n}");
}

// The name must match exactly: a leading space is not trimmed, and the message repeats it. Called
// directly, the parser gives its error without a line and column.
TEST(ControlTarget, KindReaderTakesOnlyStrings) {
  EXPECT_EQ(parse_control_target_kind("transport").value(), ControlTargetKind::transport);
  EXPECT_EQ(parse_control_target_kind(" parameter").error(),
            "unknown variant ` parameter`, expected `parameter` or `transport`");
  EXPECT_EQ(parse_control_target_kind(true).error(),
            "invalid type: boolean `true`, expected variant identifier");
  EXPECT_EQ(parse_control_target_kind(0).error(),
            "invalid type: integer `0`, expected variant identifier");
}

// All four members are required, in an object as in an array. A wrong value is reported where it
// stands: the `1` given for `invert` is at column 27, before the object ends. One element too many
// is worded differently by the input forms; the text reader points at the extra element itself,
// here column 17.
TEST(ControlNumericRange, ReadsEveryForm) {
  pf::run<ControlNumericRange>(
      Cases<ControlNumericRange>{
          {R"({"min":0,"max":127,"invert":false,"discrete":true,"x":[1]})", "", "", "", "",
           [](const ControlNumericRange& r) {
             // The bounds are doubles, so 0 and 127 come back as `0.0` and `127.0`. The unknown
             // member `x` is dropped.
             EXPECT_EQ(qj::to_text(r), R"({"min":0.0,"max":127.0,"invert":false,"discrete":true})");
           }},
          {"[0,1,true,false]", "", "", "", "",
           [](const ControlNumericRange& r) { EXPECT_TRUE(r.invert && !r.discrete); }},
          {R"({"min":0,"max":1,"invert":false})", "missing field `discrete`", "1:32"},
          {R"({"max":1,"discrete":false})", "missing field `min`", "1:26"},
          {"[0,1,true]", "invalid length 3, expected struct ControlNumericRange with 4 elements",
           "1:10"},
          {"[0,1,true,false,1]", "invalid length 5, expected fewer elements in array", "",
           "trailing characters at line 1 column 17",
           "invalid length 5, expected 4 elements in sequence"},
          {R"({"min":0,"max":1,"invert":1,"discrete":true})",
           "invalid type: integer `1`, expected a boolean", "1:27"},
          {R"({"min":null,"max":1,"invert":true,"discrete":true})",
           "invalid type: null, expected f64", "1:11"},
          {R"("x")", "invalid type: string \"x\", expected struct ControlNumericRange", "1:3"},
      },
      pf::all);
}

// JSON has no infinity, so the bound becomes null. Such output does not read back as a range,
// because the reader refuses null for `min`.
TEST(ControlNumericRange, WritesNonFiniteBoundsAsNull) {
  ControlNumericRange r{std::numeric_limits<double>::infinity(), 2, true, false};
  // The JSON value lists its members by name (discrete, invert, max, min), while the direct writer
  // below keeps the order min, max, invert, discrete. A comparison of texts has to allow for the
  // route taken.
  EXPECT_EQ(qj::to_text(control_numeric_range_to_value(r)),
            R"({"discrete":false,"invert":true,"max":2.0,"min":null})");
  std::string s;
  qj::TextOutput out(s);
  write_control_numeric_range(r, out);
  EXPECT_EQ(s, R"({"min":null,"max":2.0,"invert":true,"discrete":false})");
}

// Tail of the unknown-variant message for a mode, used for the tagged record and for the direct
// call to `parse_midi_source_mode`. The order of the names is part of the expected text.
const char* const k_modes = "expected one of `absolute`, `relative`, `button`, `switch`";

// The mode decides which members count: `relative` requires `sensitivity`, the others ignore it.
// Channel and number are checked as 8-bit values and not against MIDI limits, so channel 255 reads
// and 256 fails. Errors inside a tagged object are reported at its end: the bad 256 stands at
// columns 28 to 30, but the error names column 57, the closing brace.
TEST(ControlMidiSource, ReadsAroundItsTag) {
  pf::run<ControlMidiSource>(
      Cases<ControlMidiSource>{
          {R"({"channel":1,"message":"cc","number":7,"sensitivity":2,"mode":"relative"})", "", "",
           "", "",
           [](const ControlMidiSource& s) {
             // `mode` comes last here, so the members before it have to be kept until the tag is
             // known. The sensitivity 2 is a double and is written as `2.0`.
             EXPECT_EQ(
                 qj::to_text(s),
                 R"({"mode":"relative","channel":1,"message":"cc","number":7,"sensitivity":2.0})");
           }},
          {R"({"mode":"absolute","channel":1,"message":"note","number":7,"sensitivity":2,"label":"x"})",
           "", "", "", "",
           [](const ControlMidiSource& s) {
             // An absolute source drops `sensitivity` and unknown members without an error, and it
             // accepts `note`. `MidiInputSource` refuses all three.
             EXPECT_EQ(qj::to_text(s),
                       R"({"mode":"absolute","channel":1,"message":"note","number":7})");
           }},
          {R"(["button",1,"note",60])", "", "", "", "",
           [](const ControlMidiSource& s) { EXPECT_EQ(s.mode(), MidiSourceMode::button); }},
          {R"({"mode":"switch","channel":255,"message":{"cc":{}},"number":0})", "", "", "", ""},
          {R"({"mode":"relative","channel":1,"message":"cc","number":7})",
           "missing field `sensitivity`", "1:57"},
          {R"({"mode":"toggle"})", std::string("unknown variant `toggle`, ") + k_modes, "1:17"},
          {R"({"mode":"Relative"})", std::string("unknown variant `Relative`, ") + k_modes, "1:19"},
          {R"({"mode":1})", "invalid type: integer `1`, expected variant identifier", "1:10"},
          {R"({"channel":1,"message":"cc","number":7})", "missing field `mode`", "1:39"},
          {R"({"mode":"button","channel":256,"message":"cc","number":7})",
           "invalid value: integer `256`, expected u8", "1:57"},
          {R"({"mode":"button","channel":-1,"message":"cc","number":7})",
           "invalid value: integer `-1`, expected u8", "1:56"},
          {R"({"mode":"button","channel":3.0,"message":"cc","number":7})",
           "invalid type: floating point `3.0`, expected u8", "1:57"},
          {R"({"mode":"button","channel":"3","message":"cc","number":7})",
           "invalid type: string \"3\", expected u8", "1:57"},
          {R"({"mode":"button","channel":1,"message":"pc","number":7})",
           "unknown variant `pc`, expected `cc` or `note`", "1:55"},
          {R"(["button",1,"note"])",
           "invalid length 2, expected struct variant ControlMidiSource::Button with 3 elements",
           "1:19"},
          {R"(["button",1,"note",60,0])", "invalid length 4, expected 3 elements in sequence",
           "1:24"},
          {"true",
           "invalid type: boolean `true`, expected internally tagged enum ControlMidiSource",
           "1:4"},
      },
      pf::all);
}

// Unlike `ControlMidiSource`, this reader refuses unknown members, and the message lists those
// that the given mode allows: `sensitivity` is in the list for `relative` and missing from it for
// `absolute`. The message kind depends on the mode too: `button` takes `note`, while `absolute`
// and `relative` take only `cc`.
TEST(MidiInputSource, IsReadStrictly) {
  pf::run<MidiInputSource>(
      Cases<MidiInputSource>{
          {R"({"mode":"button","channel":1,"message":"note","number":60})", "", "", "", ""},
          {R"({"mode":"relative","channel":1,"message":{"cc":null},"number":60,"sensitivity":0.5})",
           "", "", "", "",
           [](const MidiInputSource& s) { EXPECT_EQ(s.mode(), MidiSourceMode::relative); }},
          {R"({"mode":"absolute","channel":1,"message":"cc","number":7,"label":"x"})",
           "unknown field `label`, expected one of `channel`, `message`, `number`", "1:69"},
          {R"({"mode":"absolute","channel":1,"message":"cc","number":7,"sensitivity":1})",
           "unknown field `sensitivity`, expected one of `channel`, `message`, `number`", "1:73"},
          {R"({"mode":"relative","channel":1,"message":"cc","number":7,"sensitivity":1,"x":0})",
           "unknown field `x`, expected one of `channel`, `message`, `number`, `sensitivity`",
           "1:79"},
          {R"({"mode":"absolute","channel":1,"message":"note","number":7})",
           "unknown variant `note`, expected `cc`", "1:59"},
          {R"({"mode":"relative","channel":1,"message":"note","number":7,"sensitivity":1})",
           "unknown variant `note`, expected `cc`", "1:75"},
          {R"("cc")",
           "invalid type: string \"cc\", expected internally tagged enum MidiInputSource", "1:4"},
      },
      pf::all);
}

// The members are given in a mixed order with `mode` last, to show that the writer puts `mode`
// first and the rest in its own order.
TEST(MidiSources, WriteModeFirstAndCcForStrictAbsoluteModes) {
  auto s = qj::from_text<MidiInputSource>(
      R"({"number":3,"sensitivity":2,"message":"cc","channel":4,"mode":"relative"})");
  ASSERT_TRUE(s.has_value()) << s.error();
  std::string compact, indented;
  qj::TextOutput c(compact), i(indented, qj::Layout::indented);
  write_midi_input_source(*s, c);
  write_midi_input_source(*s, i);
  EXPECT_EQ(compact,
            R"({"mode":"relative","channel":4,"message":"cc","number":3,"sensitivity":2.0})");
  // Compares the parsed values, so this test fixes the content of the indented text but not its
  // white space.
  EXPECT_EQ(qj::parse(indented).value(), qj::parse(compact).value());
  // `switch` is a C++ keyword, so the enumerator has another name than the JSON text.
  EXPECT_EQ(parse_midi_source_mode("switch").value(), MidiSourceMode::switch_mode);
  EXPECT_EQ(parse_midi_source_mode("").error(), std::string("unknown variant ``, ") + k_modes);
}

// The bounds need not be in order: a `min` of 10 with a `max` of 0 reads as given. Both are
// required and null is refused, unlike the bounds of `PresetParameterRange`.
TEST(OscInputRange, ReadsEveryForm) {
  pf::run<OscInputRange>(
      Cases<OscInputRange>{
          {R"({"min":10,"max":0,"x":null})", "", "", "", "",
           [](const OscInputRange& r) { EXPECT_EQ(r.min, 10.0); }},
          {"[0,1]", ""},
          {"[0]", "invalid length 1, expected struct OscInputRange with 2 elements", "1:3"},
          {"[0,1,2]", "invalid length 3, expected fewer elements in array", "",
           "trailing characters at line 1 column 6",
           "invalid length 3, expected 2 elements in sequence"},
          {R"({"min":null,"max":1})", "invalid type: null, expected f64", "1:11"},
          {R"({"max":1})", "missing field `min`", "1:9"},
          {"null", "invalid type: null, expected struct OscInputRange", "1:4"},
      },
      pf::all);
}

// `source` may be null or missing, the two ranges may not. The length in an array error is the
// position of the first element that cannot be left out: `[]` gives 1, because the absent source
// at position 0 already reads as none, and `[null,{...}]` gives 2.
TEST(OscInputConfiguration, ReadsEveryForm) {
  const std::string r = R"({"min":0,"max":1,"invert":false,"discrete":false})";
  // This text is spliced into several inputs, and the expected columns depend on its 19
  // characters. `{"inputRange":` takes 14 columns, so the closing brace falls on column 34. A
  // change here moves those columns.
  const std::string in = R"({"min":0,"max":127})";
  pf::run<OscInputConfiguration>(
      Cases<OscInputConfiguration>{
          {"{\"inputRange\":" + in + ",\"range\":" + r + "}", "", "", "", "",
           [](const OscInputConfiguration& c) { EXPECT_FALSE(c.source.has_value()); }},
          {"[null," + in + "," + r + "]", ""},
          {"{\"source\":{\"address\":\"\",\"k\":1},\"inputRange\":" + in + ",\"range\":" + r + "}",
           "", "", "", "",
           [](const OscInputConfiguration& c) { EXPECT_EQ(c.source->address, ""); }},
          {"[]", "invalid length 1, expected struct OscInputConfiguration with 3 elements", "1:2"},
          {"[null," + in + "]",
           "invalid length 2, expected struct OscInputConfiguration with 3 elements", "1:26"},
          {"{}", "missing field `inputRange`", "1:2"},
          {"{\"inputRange\":" + in + "}", "missing field `range`", "1:34"},
          {R"({"inputRange":null})", "invalid type: null, expected struct OscInputRange", "1:18"},
          {R"({"source":{}})", "missing field `address`", "1:12"},
          {R"({"source":"x"})", "invalid type: string \"x\", expected struct ControlOscSource",
           "1:13"},
          {R"({"source":[]})", "invalid length 0, expected struct ControlOscSource with 1 element",
           "1:12"},
      },
      pf::all);
  // Both values are null, yet the second is refused: the reader tracks that a member was given,
  // not whether it holds something. Column 24 is the colon behind the second name.
  auto twice = qj::from_text<OscInputConfiguration>(R"({"source":null,"source":null})");
  EXPECT_EQ(twice.error(), "duplicate field `source` at line 1 column 24");
}

// Only `source` is optional. `[]` and `[null]` therefore both fail with length 1, the position of
// the missing range.
TEST(MidiInputConfiguration, RangeIsRequiredAndRefusesNull) {
  const std::string r = R"({"min":0,"max":1,"invert":false,"discrete":false})";
  pf::run<MidiInputConfiguration>(
      Cases<MidiInputConfiguration>{
          {"{\"range\":" + r + "}", ""},
          {"[null," + r + "]", ""},
          {"{}", "missing field `range`", "1:2"},
          {R"({"source":{"mode":"button","channel":1,"message":"cc","number":1}})",
           "missing field `range`", "1:66"},
          {R"({"range":null})", "invalid type: null, expected struct ControlNumericRange", "1:13"},
          {"[null]", "invalid length 1, expected struct MidiInputConfiguration with 2 elements",
           "1:6"},
          {"[]", "invalid length 1, expected struct MidiInputConfiguration with 2 elements", "1:2"},
          {"5", "invalid type: integer `5`, expected struct MidiInputConfiguration", "1:1"},
      },
      pf::all);
}

// `range`, `midi` and `osc` may be null or missing, so an array may stop after the target. Where
// two members are wrong, the form decides which one is reported: text is read in the order written
// and fails at `id` in column 8, while the other forms report `enabled`, which comes first by
// name.
TEST(ControlBindings, ReadFromTextAndValues) {
  const std::string t = R"({"kind":"transport","action":"play"})";
  pf::run<std::vector<ControlBinding>>(
      Cases<std::vector<ControlBinding>>{
          {"[]", ""},
          {"[{\"id\":\"b\",\"enabled\":true,\"target\":" + t +
               ",\"range\":null,\"midi\":null,\"osc\":null},[\"b\",false," + t + "]]",
           "", "", "", "",
           [](const std::vector<ControlBinding>& v) {
             // Guards the index below, which would be undefined on an empty list.
             ASSERT_EQ(v.size(), 2u);
             EXPECT_FALSE(v[0].range || v[0].midi || v[0].osc);
           }},
          {R"([{"enabled":true,"id":2}])", "invalid type: integer `2`, expected a string", "1:23"},
          {R"([{"id":2,"enabled":1}])", "invalid type: integer `1`, expected a boolean", "",
           "invalid type: integer `2`, expected a string at line 1 column 8"},
          {R"([{"id":"b","enabled":"true"}])", "invalid type: string \"true\", expected a boolean",
           "1:27"},
          {R"([{"id":"b","enabled":true}])", "missing field `target`", "1:26"},
          {R"([{"ID":"b","enabled":true}])", "missing field `id`", "1:26"},
          {R"([["b",true]])", "invalid length 2, expected struct ControlBinding with 6 elements",
           "1:11"},
          {"[[\"b\",true," + t + ",null,null,null,null]]",
           "invalid length 7, expected fewer elements in array", "",
           "trailing characters at line 1 column 64",
           "invalid length 7, expected 6 elements in sequence"},
          {"[{\"id\":\"b\",\"enabled\":true,\"target\":null}]",
           "invalid type: null, expected internally tagged enum ControlTarget", "1:39"},
          {R"({"id":"b"})", "invalid type: map, expected a sequence", "1:1"},
          {"[5]", "invalid type: integer `5`, expected struct ControlBinding", "1:2"},
      },
      pf::all);
  // The unknown member `x` is given twice without harm; only the known `id` is refused, at column
  // 28, the colon behind its second name.
  auto dup = read_control_bindings(std::string_view(R"([{"id":"a","x":1,"x":2,"id":"b"}])"));
  EXPECT_EQ(dup.error(), "duplicate field `id` at line 1 column 28");
}

// Each element is tried as a number and then as text. If neither fits, as with `true` or a nested
// array, the error names only the enum and not the value found. Null in place of the list reads as
// none.
TEST(ControlChoiceValues, TryNumberThenText) {
  pf::run<std::optional<std::vector<ControlChoiceValue>>>(
      Cases<std::optional<std::vector<ControlChoiceValue>>>{
          {R"([0.5,"low",3,-3,"1"])", "", "", "", "",
           [](const std::optional<std::vector<ControlChoiceValue>>& v) {
             // Integers become doubles, so 3 is written as `3.0`. The string `"1"` stays text and
             // is not turned into a number.
             EXPECT_EQ(qj::to_text(v), R"([0.5,"low",3.0,-3.0,"1"])");
           }},
          {"9007199254740993", "invalid type: integer `9007199254740993`, expected a sequence",
           "1:16"},
          {"[9007199254740993]", "", "", "", "",
           [](const std::optional<std::vector<ControlChoiceValue>>& v) {
             // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it is rounded to
             // 9007199254740992. The row above shows the exact digits in the error, since there
             // the integer was never converted.
             EXPECT_EQ(std::get<double>((*v)[0].value), 9007199254740992.0);
           }},
          {"null", "", "", "", "",
           [](const std::optional<std::vector<ControlChoiceValue>>& v) { EXPECT_FALSE(v); }},
          {"[true]", "data did not match any variant of untagged enum ControlChoiceValue", "1:5"},
          {"[[1]]", "data did not match any variant of untagged enum ControlChoiceValue", "1:4"},
          {R"("a")", "invalid type: string \"a\", expected a sequence", "1:3"},
      },
      pf::all);
}

// `{}` and `[]` give a range that is present but has no bounds; null gives no range at all. The
// bounds are not compared, so a `min` of 5 with a `max` of 1 reads.
TEST(PresetParameterRange, BoundsAreOptional) {
  pf::run<std::optional<PresetParameterRange>>(
      Cases<std::optional<PresetParameterRange>>{
          {"{}", ""},
          {"[]", ""},
          {"[0.25]", "", "", "", "",
           [](const std::optional<PresetParameterRange>& r) {
             // The array stops after `min`, which leaves `max` unset instead of failing on the
             // length.
             EXPECT_EQ(r->min, 0.25);
             EXPECT_FALSE(r->max);
           }},
          {"[null,4]", "", "", "", "",
           [](const std::optional<PresetParameterRange>& r) { EXPECT_EQ(r->max, 4.0); }},
          {R"({"min":5,"max":1,"k":[]})", ""},
          {R"({"min":"1"})", "invalid type: string \"1\", expected f64", "1:10"},
          {"[1,2,3]", "invalid length 3, expected fewer elements in array", "",
           "trailing characters at line 1 column 6",
           "invalid length 3, expected 2 elements in sequence"},
          {"2", "invalid type: integer `2`, expected struct PresetParameterRange", "1:1"},
      },
      pf::all);
  // A default-constructed JSON value takes the null path: the read succeeds and yields no range.
  EXPECT_EQ(deserialize_preset_parameter_range(qj::Value()).value(), std::nullopt);
  // A null bound counts as given, so the second `min` is a duplicate although the first set
  // nothing. Column 18 is the colon behind it.
  EXPECT_EQ(qj::from_text<PresetParameterRange>(R"({"min":null,"min":1})").error(),
            "duplicate field `min` at line 1 column 18");
}

// The tables above fix the wording for chosen inputs; this covers generated records, which must
// come back equal after a write and a read. A member that is written but not read, or the reverse,
// shows up here.
TEST(ControlRecords, RoundTripGeneratedRecords) {
  pf::round_trip<ControlTarget>(pf::all);
  pf::round_trip<ControlNumericRange>(pf::all);
  pf::round_trip<ControlMidiSource>(pf::all);
  pf::round_trip<MidiInputSource>(pf::all);
  pf::round_trip<OscInputRange>(pf::all);
  pf::round_trip<OscInputConfiguration>(pf::all);
  pf::round_trip<MidiInputConfiguration>(pf::all);
  pf::round_trip<ControlBinding>(pf::all);
  pf::round_trip<PresetParameterRange>(pf::all);
}

}  // namespace
