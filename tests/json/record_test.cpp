/*
 * Pins down how JSON becomes records, enumerations and unions, and how these are written back, by
 * comparing results and exact error texts. A shared helper reads one JSON string along four paths:
 * straight from text, from a parsed value that is borrowed or given up, and from buffered content.
 * A second helper demands one outcome from them, apart from the line and column that text errors
 * carry. Tests where the paths differ call the readers directly and state what each path reports.
 * The later tests cover the text parser, nesting depth, number formatting, the writers and the
 * reading of command arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fixtures.h"

namespace {

using namespace fixtures;
namespace qj = quorvane::json;

// Index of the " at line L column C" suffix, or npos.
size_t position_suffix(const std::string& e) {
  size_t at = e.rfind(" at line ");
  if (at == std::string::npos) return at;
  size_t col = e.find(" column ", at);
  // The 8 is the length of " column ". A message that ends right after it has no digits, and the
  // loop below would accept it without testing anything.
  if (col == std::string::npos || col + 8 >= e.size()) return std::string::npos;
  // Digits must run to the very end of the message, so a phrase that merely looks like a position
  // in the middle of a text does not count.
  for (size_t i = col + 8; i < e.size(); ++i) {
    if (e[i] < '0' || e[i] > '9') return std::string::npos;
  }
  return at;
}
// Returns an error without a position unchanged, so it can be applied to errors from any form.
// Tests that need a position to be there must ask for it separately through has_position.
std::string strip_position(const std::string& e) {
  size_t at = position_suffix(e);
  return at == std::string::npos ? e : e.substr(0, at);
}
bool has_position(const std::string& e) {
  return position_suffix(e) != std::string::npos;
}

// Folds success and failure into one string, so that a single comparison covers both and a
// mismatch prints the actual error instead of a bare false.
template <class T>
std::string result_text(const std::expected<T, std::string>& r) {
  return r ? std::string("ok") : r.error();
}

// Reads one JSON text by every input form: text, borrowed value, owned value, buffered content.
template <class T>
struct Forms {
  std::expected<T, std::string> text, value, owned, content;
};
template <class T>
Forms<T> read_all(std::string_view json) {
  // The text form parses for itself. The other three start as the error "unparsed", so if the
  // steps below are not reached, a comparison with an expected result fails with a recognisable
  // text.
  Forms<T> f{qj::from_text<T>(json), std::unexpected("unparsed"), std::unexpected("unparsed"),
             std::unexpected("unparsed")};
  auto v = qj::parse(json);
  // The message operand is evaluated only when the expectation fails, which matters because
  // error() may not be called on a result that holds a value.
  EXPECT_TRUE(v.has_value()) << json << ": " << v.error();
  // EXPECT_TRUE records the failure but carries on, so this return is what keeps *v from being
  // read when there is no value.
  if (!v) return f;
  f.value = qj::from_value<T>(*v);
  // The copy is there to be given up: moving it selects the owned form, while v itself stays as it
  // was parsed.
  qj::Value copy = *v;
  f.owned = qj::from_value<T>(std::move(copy));
  auto c = qj::parse_content(json);
  if (c) f.content = qj::from_content<T>(*c);
  return f;
}

// The same outcome from all forms: the same record, or the same error text (text with its
// position suffix, the others without).
template <class T>
void expect_same(std::string_view json, const std::string& error) {
  // The assertions below have the same source location for every table row, so the trace is what
  // tells which JSON text failed.
  SCOPED_TRACE(std::string(json));
  Forms<T> f = read_all<T>(json);
  // Goes through pointers because a braced list of the results themselves would copy them. The
  // text form is left out since its errors also carry a position.
  for (auto* r : {&f.value, &f.owned, &f.content}) {
    EXPECT_EQ(result_text(*r), error.empty() ? "ok" : error);
  }
  if (error.empty()) {
    // ASSERT leaves this function before *f.text is read from a failed result. It returns from the
    // helper only, so a table loop in the caller still goes on to its next row.
    ASSERT_TRUE(f.text.has_value()) << f.text.error();
    EXPECT_EQ(*f.text, *f.value);
    EXPECT_EQ(*f.text, *f.owned);
    EXPECT_EQ(*f.text, *f.content);
  } else {
    ASSERT_FALSE(f.text.has_value());
    // The text form must give the same words as the others once the position is removed, and the
    // next check makes sure that a position was there to remove.
    EXPECT_EQ(strip_position(f.text.error()), error);
    EXPECT_TRUE(has_position(f.text.error())) << f.text.error();
  }
}

// Key matching is case sensitive: "Amount" with a string value is skipped as unknown, where
// "amount" with a string is an error. Array elements are checked before the length, so [256, 0, 0,
// 0] fails on 256. Messages show numbers in normal form, so 2e0 appears as `2.0`. "rotation" is a
// second name of `angle`, hence the duplicate error when both are given.
TEST(JsonRecord, PlainKindsTable) {
  struct Case {
    const char* json;
    // An empty string means that the text must read in all four forms and give equal records.
    const char* error;
  } cases[] = {
      {R"({})", ""},
      {R"([])", ""},
      {R"({"unknown": [1, {"x": null}], "Amount": "x", "AMOUNT": true})", ""},
      {R"({"amount": 3, "time": -3, "count": 7})", ""},
      {R"({"amount": null})", "invalid type: null, expected f32"},
      {R"({"amount": true})", "invalid type: boolean `true`, expected f32"},
      {R"({"amount": "abc"})", "invalid type: string \"abc\", expected f32"},
      {R"({"count": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"count": 2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"count": 2e0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"count": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"count": "5"})", "invalid type: string \"5\", expected u32"},
      {R"({"offset": 3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"offset": -2147483648})", ""},
      {R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"unit": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"unit": null})", "invalid type: null, expected a string"},
      {R"({"tint": [255, 0, 0]})", "invalid length 3, expected an array of length 4"},
      {R"({"tint": [256, 0, 0, 0]})", "invalid value: integer `256`, expected u8"},
      {R"({"tint": [1.0, 0, 0, 0]})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"tint": [1, 2, 3, 4]})", ""},
      {R"({"level": 2.5, "texture": 3.6, "gains": {"2": 0.5}})", ""},
      {R"({"level": "12"})", "expected numeric value"},
      {R"({"texture": null})", ""},
      {R"({"texture": "3"})", "expected numeric value"},
      {R"({"gains": [true]})", "array element is not a number"},
      {R"({"angle": 1, "rotation": 2})", "duplicate field `angle`"},
      {R"({"rotation": 2})", ""},
      {R"({"mixer": null})", ""},
      {R"({"mixer": {}})", "missing field `red`"},
      {R"({"mixer": [1, 2]})",
       "invalid length 2, expected struct ChannelMixerOutput with 4 elements"},
      {R"({"op": "Add"})", "unknown variant `Add`, expected `add` or `subtract`"},
      {R"({"op": {"subtract": null}})", ""},
      {R"({"op": {"add": 1}})", "invalid type: integer `1`, expected unit"},
      {R"(null)", "invalid type: null, expected struct Params"},
      {R"(5)", "invalid type: integer `5`, expected struct Params"},
      {R"("abc")", "invalid type: string \"abc\", expected struct Params"},
      {R"(true)", "invalid type: boolean `true`, expected struct Params"},
  };
  for (const auto& c : cases) expect_same<Params>(c.json, c.error);
}

TEST(JsonRecord, ValuesAndDefaults) {
  // Mixes members that convert their input with members that are left out, so that both the
  // conversions and the defaults can be checked on one record.
  auto p = qj::from_text<Params>(
      R"({"amount": 3, "time": -3, "level": 254.5, "texture": 3.6, "gains": [0.5, null, 2],)"
      R"( "rotation": 1e300, "unit": "", "op": "subtract"})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->amount, 3.0f);
  EXPECT_EQ(p->time, -3.0);
  // 254.5 lies exactly between two integers and goes up to 255; rounding half to even would give
  // 254. In the same way 3.6 becomes 4 for the texture, so these members accept fractions where
  // "count" refuses even 2.0.
  EXPECT_EQ(p->level, 255);
  EXPECT_EQ(p->texture, 4u);
  // A null inside "gains" does not fail the read but stands for 1.0, which is why the middle
  // element is 1.
  EXPECT_EQ(p->gains, (std::vector<float>{0.5f, 1.0f, 2.0f}));
  // 1e300 is a valid double but too large for a float, and it becomes infinity instead of an
  // error. A number beyond the range of a double, such as 1e400, is refused by the parser.
  EXPECT_TRUE(std::isinf(p->angle) && p->angle > 0);
  EXPECT_EQ(p->unit, "");  // a present empty text stays empty
  EXPECT_EQ(p->op, BlendOp::subtract);
  // Neither "color" nor "count" occurs in the text, so both keep their defaults.
  EXPECT_EQ(p->color, "#FFFFFF");
  EXPECT_EQ(p->count, 4u);
  // An empty array gives the same all-defaults record as an empty object.
  EXPECT_EQ(*qj::from_text<Params>("[]"), *qj::from_text<Params>("{}"));
  EXPECT_EQ(*qj::from_text<Params>("[]"), Params{});
  // Array form by position; the object form in any order gives the same record.
  EXPECT_EQ(
      *qj::from_text<ChannelMixerOutput>("[1, 2, 3, 4]"),
      *qj::from_text<ChannelMixerOutput>(R"({"constant": 4, "blue": 3, "green": 2, "red": 1})"));
  // -0.0 keeps its sign in an f32.
  EXPECT_TRUE(std::signbit(qj::from_text<Params>(R"({"amount": -0.0})")->amount));
}

TEST(JsonRecord, ArrayFormLengths) {
  // One element more than the field count.
  Forms<ChannelMixerOutput> f = read_all<ChannelMixerOutput>("[1, 2, 3, 4, 5]");
  // The text reader has read four members and expects the closing bracket, so it stops at the
  // comma without knowing how many elements follow. The other forms hold the whole array and can
  // name its length of 5, though value and content word the error differently.
  EXPECT_EQ(strip_position(f.text.error()), "trailing characters");
  EXPECT_EQ(f.value.error(), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(f.owned.error(), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(f.content.error(), "invalid length 5, expected 4 elements in sequence");
  // A comma followed directly by the closing bracket is told apart from a comma followed by a
  // fifth element.
  EXPECT_EQ(strip_position(qj::from_text<ChannelMixerOutput>("[1, 2, 3, 4,]").error()),
            "trailing comma");
  // A bad element before the extra one fails first.
  EXPECT_EQ(qj::from_value<ChannelMixerOutput>(*qj::parse(R"([1, "x", 3, 4, 5])")).error(),
            "invalid type: string \"x\", expected f32");
  // The two elements that are present are valid, so the length is the first thing to fail.
  expect_same<InputLevel>(R"(["a", 2])",
                          "invalid length 2, expected struct InputLevel with 3 elements");
  expect_same<InputLevel>("7", "invalid type: integer `7`, expected struct InputLevel");
  expect_same<InputLevel>("null", "invalid type: null, expected struct InputLevel");
  expect_same<InputLevel>("{}", "missing field `id`");
  expect_same<InputLevel>(R"({"gain": 1, "muted": true})", "missing field `id`");
  // An optional member without a default must still be given in the array form.
  expect_same<ControlBinding>(R"(["a", true, {"kind": "transport", "action": "add"}, 1.0])",
                              "invalid length 4, expected struct ControlBinding with 6 elements");
  // Giving the fifth member as null is enough: with six elements present the same binding reads.
  expect_same<ControlBinding>(
      R"(["a", true, {"kind": "transport", "action": "add"}, 1.0, null, "o"])", "");
  expect_same<ControlBinding>(R"(["a", true])",
                              "invalid length 2, expected struct ControlBinding with 6 elements");
  // The first six elements are all valid, including the nested union in its own array form, so the
  // surplus seventh alone causes the errors.
  Forms<ControlBinding> b =
      read_all<ControlBinding>(R"(["a", true, ["transport", "add"], 1, null, null, 7])");
  EXPECT_EQ(strip_position(b.text.error()), "trailing characters");
  EXPECT_EQ(b.value.error(), "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(b.content.error(), "invalid length 7, expected 6 elements in sequence");
}

TEST(JsonRecord, MemberOrderDecidesTheError) {
  // Text reports the first bad member in document order, a value the smallest key.
  Forms<ControlBinding> f = read_all<ControlBinding>(R"({"id": 2, "enabled": 1})");
  // Column 8 is the digit 2 itself: the brace is column 1, the quoted key takes 2 to 5, the colon
  // is 6 and the space 7.
  EXPECT_EQ(f.text.error(), "invalid type: integer `2`, expected a string at line 1 column 8");
  EXPECT_EQ(f.value.error(), "invalid type: integer `1`, expected a boolean");
  Forms<InputLevel> g = read_all<InputLevel>(R"({"id": 1, "gain": "x"})");
  // "gain" sorts before "id", so its error wins although "id" comes first in the document and is
  // wrong as well.
  EXPECT_EQ(g.value.error(), "invalid type: string \"x\", expected f64");
  // A faulty value is reported before a missing member.
  expect_same<InputLevel>(R"({"muted": 3})", "invalid type: integer `3`, expected a boolean");
  // Byte order of the keys, not document order: "choices" is met before "inputs".
  EXPECT_EQ(qj::from_value<Holder>(*qj::parse(R"({"inputs": 1, "any": 2, "choices": {}})")).error(),
            "invalid type: map, expected a sequence");
  // Two bad keys in a value: the key that sorts first bytewise.
  EXPECT_EQ(qj::from_value<Params>(*qj::parse(R"({"unit": 1, "amount": null})")).error(),
            "invalid type: null, expected f32");
}

TEST(JsonRecord, DuplicateKeysInText) {
  // The repeat is refused even though both values are equal. Column 17 is the colon after the
  // second "id", so the error comes before the second value is read.
  EXPECT_EQ(
      qj::from_text<InputLevel>(R"({"id": "a", "id": "a", "gain": 1, "muted": false})").error(),
      "duplicate field `id` at line 1 column 17");
  // Undeclared keys may repeat; a value keeps one of them.
  EXPECT_TRUE(qj::from_text<Params>(R"({"x": 1, "x": [2], "x": {"y": 3}})"));
  // Inside a tagged union the buffered members still report repeated keys.
  EXPECT_EQ(strip_position(
                qj::from_text<ControlTarget>(
                    R"({"kind": "parameter", "layerId": "a", "layerId": "b", "parameter": "p"})")
                    .error()),
            "duplicate field `layerId`");
  // The tag follows the same rule: naming the same variant twice is still an error.
  EXPECT_EQ(
      strip_position(
          qj::from_text<ControlTarget>(R"({"kind": "transport", "kind": "transport"})").error()),
      "duplicate field `kind`");
}

TEST(JsonRecord, EnumerationForms) {
  // These three helpers call error() without testing for success, so they may only be given JSON
  // that parses but does not read as a BlendOp. For text_error the JSON itself may be malformed
  // too.
  auto value_error = [](const char* json) {
    auto v = qj::parse(json);
    return qj::from_value<BlendOp>(*v).error();
  };
  auto content_error = [](const char* json) {
    return qj::from_content<BlendOp>(*qj::parse_content(json)).error();
  };
  auto text_error = [](const char* json) {
    return strip_position(qj::from_text<BlendOp>(json).error());
  };
  EXPECT_EQ(*qj::from_text<BlendOp>(R"("add")"), BlendOp::add);
  EXPECT_EQ(*qj::from_text<BlendOp>(R"({"subtract": null})"), BlendOp::subtract);
  EXPECT_EQ(*qj::from_value<BlendOp>(*qj::parse(R"({"subtract": null})")), BlendOp::subtract);
  // No key and two keys break the same rule. The parsed forms can see the whole map and name the
  // rule, while the text reader reports only "expected value".
  for (const char* j : {"{}", R"({"add": null, "subtract": null})"}) {
    EXPECT_EQ(value_error(j), "invalid value: map, expected map with a single key");
    EXPECT_EQ(content_error(j), "invalid value: map, expected map with a single key");
    EXPECT_EQ(text_error(j), "expected value");
  }
  EXPECT_EQ(value_error("3"), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(content_error("[1]"), "invalid type: sequence, expected string or map");
  EXPECT_EQ(text_error("3"), "expected value");
  // The same error with its position kept: it points at the first character of the value that was
  // refused.
  EXPECT_EQ(qj::from_text<BlendOp>("3").error(), "expected value at line 1 column 1");
  EXPECT_EQ(text_error("{1: null}"), "key must be a string");
  EXPECT_EQ(value_error(R"("Add")"), "unknown variant `Add`, expected `add` or `subtract`");
  // The name is tested before the value.
  EXPECT_EQ(value_error(R"({"Add": 1})"), "unknown variant `Add`, expected `add` or `subtract`");
  EXPECT_EQ(text_error(R"({"Add": 1})"), "unknown variant `Add`, expected `add` or `subtract`");
  EXPECT_EQ(value_error(R"({"add": 1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(text_error(R"({"add": 1})"), "invalid type: integer `1`, expected unit");
  // Writer and name lookup.
  EXPECT_EQ(qj::to_text(BlendOp::subtract), R"("subtract")");
  // enum_name gives the bare name, without the quotes that to_text adds. The lookup in the other
  // direction is case sensitive and answers an unknown name with nullopt, not with an error text.
  EXPECT_EQ(qj::enum_name(BlendOp::subtract), "subtract");
  EXPECT_EQ(qj::enum_from_name<BlendOp>("add"), BlendOp::add);
  EXPECT_EQ(qj::enum_from_name<BlendOp>("Add"), std::nullopt);
  // The wording depends on how many names there are: one stands alone, two are joined by "or" as
  // in the BlendOp errors, and three or more follow "one of".
  std::string_view names[] = {"playPause", "play", "pause"};
  EXPECT_EQ(qj::unknown_variant("Play", names),
            "unknown variant `Play`, expected one of `playPause`, `play`, `pause`");
  std::string_view one[] = {"cc"};
  EXPECT_EQ(qj::unknown_variant("x", one), "unknown variant `x`, expected `cc`");
}

TEST(JsonRecord, TaggedUnion) {
  // The third member is empty because the inputs below leave out "index"; the writer check at the
  // end shows it as null.
  ControlTarget param{ParameterTarget{"l1", "gain", std::nullopt}};
  expect_same<ControlTarget>(R"({"kind": "parameter", "layerId": "l1", "parameter": "gain"})", "");
  // The tag comes last here, so the members before it have to be kept until the variant is known.
  EXPECT_EQ(*qj::from_text<ControlTarget>(
                R"({"layerId": "l1", "parameter": "gain", "kind": "parameter"})"),
            param);
  // In the array form the tag takes the first place and the variant's members follow by position.
  // The trailing "index" may be left out.
  EXPECT_EQ(*qj::from_text<ControlTarget>(R"(["parameter", "l1", "gain"])"), param);
  EXPECT_EQ(*qj::from_text<ControlTarget>(R"({"kind": "transport", "action": {"subtract": null}})"),
            ControlTarget{TransportTarget{BlendOp::subtract}});
  // Lengths in the array errors do not count the tag: ["parameter", "a"] has length 1,
  // ["transport"] has length 0 and ["transport", "add", 1] has length 2.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"("parameter")",
       "invalid type: string \"parameter\", expected internally tagged enum ControlTarget"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum ControlTarget"},
      {R"({"layerId": "a"})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind": 1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind": "midi"})", "unknown variant `midi`, expected `parameter` or `transport`"},
      {R"({"kind": "parameter", "layerId": "a"})", "missing field `parameter`"},
      {R"(["parameter", "a"])",
       "invalid length 1, expected struct variant ControlTarget::Parameter with 3 elements"},
      {R"(["transport"])",
       "invalid length 0, expected struct variant ControlTarget::Transport with 1 element"},
      {R"(["transport", "add", 1])", "invalid length 2, expected 1 element in sequence"},
      {R"({"kind": "transport", "action": 3})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"kind": "transport", "action": {}})",
       "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) expect_same<ControlTarget>(c.json, c.error);
  // Writer: the tag first, then the variant's members.
  EXPECT_EQ(qj::to_text(param),
            R"({"kind":"parameter","layerId":"l1","parameter":"gain","index":null})");
}

TEST(JsonRecord, UntaggedUnion) {
  expect_same<Choice>("2", "");
  expect_same<Choice>(R"("two")", "");
  // The integer 2 is taken by the double alternative, so the way a number is spelled does not
  // matter to this union.
  EXPECT_EQ(std::get<double>(qj::from_text<Choice>("2")->value), 2.0);
  // An untagged union has no name to report, so an input that fits neither alternative gets this
  // one general message, also when it sits inside a list.
  expect_same<Choice>("true", "data did not match any variant of untagged enum ControlChoiceValue");
  expect_same<Holder>(R"({"choices": [1, "a", null]})",
                      "data did not match any variant of untagged enum ControlChoiceValue");
  // The alternative is written bare, with no key or wrapper around it.
  EXPECT_EQ(qj::to_text(Choice{std::string("a")}), R"("a")");
}

TEST(JsonRecord, ListsMapsAndAnyValues) {
  expect_same<Holder>(R"({"inputs": {}})", "invalid type: map, expected a sequence");
  expect_same<Holder>(R"({"inputs": null})", "invalid type: null, expected a sequence");
  // The second element has a wrong "id" and also lacks "gain" and "muted". The wrong value is the
  // error reported.
  expect_same<Holder>(R"({"inputs": [{"id": "a", "gain": 1, "muted": false}, {"id": 3}]})",
                      "invalid type: integer `3`, expected a string");
  expect_same<Holder>(R"({"any": null, "inputs": []})", "");
  auto h = qj::from_text<Holder>(R"({"any": {"b": [1, -2, 2.5, "s"], "a": true}})");
  ASSERT_TRUE(h);
  // Key order differs between the two texts, yet the values are equal because objects compare by
  // key and value.
  EXPECT_EQ(h->any, *qj::parse(R"({"a": true, "b": [1, -2, 2.5, "s"]})"));
  // The number kind is kept through the record: 1 is unsigned, -2 is signed and 2.5 is floating.
  EXPECT_TRUE(h->any["b"][0].is_number_unsigned());
  EXPECT_TRUE(h->any["b"][1].is_number_integer());
  EXPECT_TRUE(h->any["b"][2].is_number_float());
  // A value built in code holds small integers as signed; they read as unsigned all the same.
  EXPECT_EQ(*qj::from_value<uint8_t>(qj::Value(5)), 5);
  EXPECT_EQ(qj::from_value<uint8_t>(qj::Value(-5)).error(),
            "invalid value: integer `-5`, expected u8");
  // A floating value is refused for an integer type even when it has no fraction; no conversion is
  // tried.
  EXPECT_EQ(qj::from_value<uint8_t>(qj::Value(5.0)).error(),
            "invalid type: floating point `5.0`, expected u8");
  // Column 3 is the last digit of 256: the position is taken after the whole number has been read.
  EXPECT_EQ(qj::from_text<uint8_t>("256").error(),
            "invalid value: integer `256`, expected u8 at line 1 column 3");
}

TEST(JsonRecord, OwnedAndBorrowedValues) {
  // The long text matters: a short string may be stored inside the string object, and then a wrong
  // move out of the borrowed value could be harder to notice.
  qj::Value v =
      *qj::parse(R"({"id": "a long text that is not kept inline", "gain": 2, "muted": true})");
  auto borrowed = qj::from_value<InputLevel>(v);
  EXPECT_EQ(v["id"], "a long text that is not kept inline");  // left unchanged
  // After this move v must not be relied on, so the check that the borrowed read left it unchanged
  // has to come first.
  auto owned = qj::from_value<InputLevel>(std::move(v));
  ASSERT_TRUE(borrowed && owned);
  EXPECT_EQ(*borrowed, *owned);
  EXPECT_EQ(owned->id, "a long text that is not kept inline");
}

TEST(JsonRecord, StrictRecordsRefuseUnknownKeys) {
  // Other records such as Params skip unknown keys, while this one fails on the first and lists
  // the names it accepts.
  expect_same<Strict>(R"({"channel": "a", "note": 3})", "");
  expect_same<Strict>(R"({"channel": "a", "velocity": 3})",
                      "unknown field `velocity`, expected `channel` or `note`");
}

TEST(JsonText, WholeDocument) {
  // Whitespace after the document is allowed, but any other character counts as trailing, even a
  // lone comma.
  EXPECT_TRUE(qj::from_text<Params>("{}\n\r\n\t "));
  EXPECT_EQ(qj::from_text<Params>("{} {}").error(), "trailing characters at line 1 column 4");
  EXPECT_EQ(qj::from_text<Params>("{},").error(), "trailing characters at line 1 column 3");
  // A leading UTF-8 byte order mark is not skipped; it is refused as the first character.
  EXPECT_EQ(qj::from_text<Params>("\xEF\xBB\xBF{}").error(), "expected value at line 1 column 1");
  // Column 0 means that no character has been read yet.
  EXPECT_EQ(qj::from_text<Params>("").error(), "EOF while parsing a value at line 1 column 0");
  // A missing member can only be known once the object ends, so the position is that of the
  // closing brace, on the third line.
  EXPECT_EQ(qj::from_text<InputLevel>("{\n  \"id\": \"a\"\n}").error(),
            "missing field `gain` at line 3 column 1");
}

TEST(JsonText, SyntaxErrorsTable) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"[1, 2", "EOF while parsing a list"},
      {"{\"a\": 1", "EOF while parsing an object"},
      {"\"abc", "EOF while parsing a string"},
      {"[1,", "EOF while parsing a value"},
      {"{\"a\" 1}", "expected `:`"},
      {"[1 2]", "expected `,` or `]`"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}`"},
      {"[nul]", "expected ident"},
      {"[tru]", "expected ident"},
      {"[?]", "expected value"},
      {"[\"\\q\"]", "invalid escape"},
      {"[\"\\u12G4\"]", "invalid escape"},
      {"[01]", "invalid number"},
      {"[1.]", "invalid number"},
      {"[-]", "invalid number"},
      {"[1e]", "invalid number"},
      {"[1e400]", "number out of range"},
      {"[\"\xff\"]", "invalid unicode code point"},
      {"[\"\xed\xa0\x80\"]", "invalid unicode code point"},
      {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"{1: 2}", "key must be a string"},
      {"[\"\\udc00\"]", "lone leading surrogate in hex escape"},
      {"[\"\\ud800\\u0041\"]", "lone leading surrogate in hex escape"},
      {"[\"\\ud800x\"]", "unexpected end of hex escape"},
      {"[\"\\u12", "EOF while parsing a string"},
      {"[1, 2,]", "trailing comma"},
      {"{\"a\": 1,}", "trailing comma"},
      {"[1] x", "trailing characters"},
  };
  // Each row is read twice, first as a whole document and then as the "any" member of a record.
  for (const auto& c : cases) {
    auto r = qj::parse(c.json);
    // This ASSERT sits in the test body, so a row that parses by mistake ends the whole table.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(strip_position(r.error()), c.error) << c.json;
    EXPECT_TRUE(has_position(r.error())) << r.error();
    // The same text read as a record member fails the same way.
    auto h = qj::from_text<Holder>(std::string("{\"any\": ") + c.json + "}");
    // The message itself is not compared, because the added brace can change it. "[1, 2" becomes
    // {"any": [1, 2}, where the list is followed by a brace instead of the end of the text.
    ASSERT_FALSE(h);
    EXPECT_TRUE(has_position(h.error()));
  }
  // Surrogate pairs decode to one character.
  EXPECT_EQ(qj::parse(R"("\ud83d\ude00")")->get<std::string>(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(qj::parse(R"("a\"\\\/\b\f\n\r\t\u00e9")")->get<std::string>(),
            "a\"\\/\b\f\n\r\t\xC3\xA9");
  // A malformed value under an unknown key still fails the read.
  EXPECT_EQ(strip_position(qj::from_text<Params>(R"({"x": [1, }, "amount": 1})").error()),
            "expected value");
  // Number kinds.
  EXPECT_TRUE(qj::parse("18446744073709551615")->is_number_unsigned());
  EXPECT_TRUE(qj::parse("18446744073709551616")->is_number_float());
  EXPECT_TRUE(qj::parse("-9223372036854775808")->is_number_integer());
  EXPECT_TRUE(qj::parse("-0")->is_number_float());
  // A number too small for a double becomes zero, whereas one too large is an error.
  EXPECT_EQ(qj::parse("1e-400")->get<double>(), 0.0);
}

TEST(JsonText, NestingLimit) {
  // Builds that many opening brackets and then as many closing ones, so the text is valid JSON and
  // depth is the only reason it can fail.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // 127 levels are the deepest that still read; 128 is the first depth refused.
  EXPECT_TRUE(qj::parse(nested(127)));
  EXPECT_EQ(strip_position(qj::parse(nested(128)).error()), "recursion limit exceeded");
  EXPECT_EQ(strip_position(qj::parse(nested(129)).error()), "recursion limit exceeded");
  // The record's own object counts: 1 + 126 levels read, 1 + 127 fail.
  EXPECT_TRUE(qj::from_text<Holder>("{\"any\": " + nested(126) + "}"));
  EXPECT_EQ(strip_position(qj::from_text<Holder>("{\"any\": " + nested(127) + "}").error()),
            "recursion limit exceeded");
  // A skipped value does not count, however deep.
  EXPECT_TRUE(qj::from_text<Holder>("{\"unknown\": " + nested(5000) + "}"));
  // Tagged unions take their value in through the same limit.
  EXPECT_EQ(strip_position(qj::from_text<ControlTarget>(nested(200)).error()),
            "recursion limit exceeded");
}

TEST(JsonWrite, TextAndValue) {
  Params p;
  p.amount = 2.0f;
  p.time = 0.1;
  // JSON has no NaN, so the writer puts null in its place, as the expected text shows.
  p.angle = std::nanf("");
  // The floats are written with the shortest digits that identify them as floats, giving 0.1 and
  // not the longer digits of the same number as a double.
  p.gains = {0.1f, 1e20f};
  p.texture = 3;
  std::string t = qj::to_text(p);
  EXPECT_EQ(
      t,
      R"({"amount":2.0,"time":0.1,"count":4,"offset":0,"level":10,"texture":3,"gains":[0.1,1e20],)"
      R"("enabled":true,"unit":"px","color":"#FFFFFF","op":"add","angle":null,"tint":[255,255,255,255],)"
      R"("mixer":null})");
  // Written text reads back to the same record (NaN aside).
  p.angle = 0;
  EXPECT_EQ(*qj::from_text<Params>(qj::to_text(p)), p);
  EXPECT_EQ(*qj::from_value<Params>(qj::to_value(p)), p);
  qj::Value v = qj::to_value(p);
  EXPECT_EQ(v.begin().key(), "amount");
  EXPECT_EQ(v["amount"].get<double>(), 2.0);
  // The value form stores the float as a double without rounding, about 0.100000001, so it differs
  // from the 0.1 seen in the text. Narrowing it again gives back the same float.
  EXPECT_EQ(v["gains"][0].get<double>(), static_cast<double>(0.1f));  // widened exactly
  EXPECT_EQ(qj::to_text(InputLevel{"a\"\n", 1, false}, qj::Layout::indented),
            "{\n  \"id\": \"a\\\"\\n\",\n  \"gain\": 1.0,\n  \"muted\": false\n}");
  // Empty lists stay as [] on one line in the indented layout too.
  EXPECT_EQ(qj::to_text(Holder{}, qj::Layout::indented),
            "{\n  \"any\": null,\n  \"inputs\": [],\n  \"choices\": []\n}");
}

TEST(JsonWrite, ShortestFloats) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{2.0, "2.0"},
               {1.5, "1.5"},
               {-0.25, "-0.25"},
               {0.1, "0.1"},
               {1e300, "1e300"},
               {1.5e-7, "1.5e-7"},
               {123456.0, "123456.0"},
               {0.0001, "0.0001"},
               {-0.0, "-0.0"},
               {1e16, "1e16"},
               {1e15, "1000000000000000.0"}};
  // A whole number keeps ".0", so it reads back as floating. Plain digits are used up to 1e15 and
  // down to 0.0001 in these cases, while 1e16 and 1.5e-7 take an exponent.
  for (const auto& c : cases) EXPECT_EQ(qj::format_f64(c.v), c.text);
  // Needs its own function: widened to a double first, 0.1f would print as 0.10000000149011612.
  EXPECT_EQ(qj::format_f32(0.1f), "0.1");
  EXPECT_EQ(qj::format_f32(16777216.0f), "16777216.0");
  EXPECT_EQ(qj::invalid_type_of(*qj::parse("2e0"), "u8"),
            "invalid type: floating point `2.0`, expected u8");
}

TEST(JsonArgs, CommandArguments) {
  qj::Value args = *qj::parse(R"({"level": {"id": 3}, "n": null})");
  // The inner read error is kept whole behind a prefix that names the argument and the command.
  EXPECT_EQ(
      qj::read_arg<InputLevel>(args, "set_level", "level").error(),
      "invalid args `level` for command `set_level`: invalid type: integer `3`, expected a string");
  // An absent key is an error of its own, different from a key whose value has the wrong type.
  EXPECT_EQ(
      qj::read_arg<InputLevel>(args, "set_level", "other").error(),
      "invalid args `other` for command `set_level`: command set_level missing required key other");
  EXPECT_EQ(qj::bytes_payload_arg_error("set_level", "level"),
            "invalid args `level` for command `set_level`: command set_level expected a value for "
            "key level but "
            "the IPC call used a bytes payload");
  // The result has two layers: the outer one says that the read succeeded, the inner one is empty
  // because the argument is null.
  auto n = qj::read_optional_arg<uint32_t>(args, "c", "n");
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->has_value());
}

TEST(JsonRecord, EnumerationWithContentTable) {
  struct Case {
    const char* json;
    const char* error;  // empty: reads
  };
  const Case cases[] = {
      {R"("auto")", ""},
      {R"({"auto": null})", ""},
      {R"({"fixed": 2.5})", ""},
      {R"({"fixed": 2})", ""},
      {R"({"level": {"id": "a", "gain": 1, "muted": true}})", ""},
      {R"({"level": ["a", 1, true]})", ""},
      // A plain name given content, a content name given none or the wrong content.
      {R"({"off": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"off": [1]})", "invalid type: sequence, expected unit"},
      {R"("fixed")", "invalid type: unit variant, expected newtype variant"},
      {R"({"fixed": null})", "invalid type: null, expected f64"},
      {R"({"fixed": "2"})", "invalid type: string \"2\", expected f64"},
      {R"({"level": {"id": "a"}})", "missing field `gain`"},
      {R"({"level": ["a"]})", "invalid length 1, expected struct InputLevel with 3 elements"},
      // Unknown names list every name in declaration order; the name is tested first.
      {R"("Auto")", "unknown variant `Auto`, expected one of `auto`, `fixed`, `off`, `level`"},
      {R"({"size": 1})", "unknown variant `size`, expected one of `auto`, `fixed`, `off`, `level`"},
  };
  // Unlike BlendOp, this enumeration mixes plain names with names that carry content, so a row can
  // also fail because content is given where none belongs or is absent where it is required.
  for (const Case& c : cases) expect_same<FillSize>(c.json, c.error);

  // Dereferences without a check, so it is meant only for texts that read.
  auto fill = [](const char* json) { return *qj::from_text<FillSize>(json); };
  EXPECT_EQ(fill(R"("auto")"), fill(R"({"auto": null})"));
  EXPECT_TRUE(std::holds_alternative<AutoSize>(fill(R"("auto")").value));
  EXPECT_TRUE(std::holds_alternative<NoSize>(fill(R"("off")").value));
  // The content 2 is an integer in the text but is stored as a double, as for any floating member.
  EXPECT_EQ(std::get<double>(fill(R"({"fixed": 2})").value), 2.0);
  EXPECT_EQ(std::get<InputLevel>(fill(R"({"level": ["a", 1, true]})").value),
            (InputLevel{"a", 1, true}));
  EXPECT_EQ(describe(qj::tag<FillSize>{}).name(fill(R"({"level": ["a", 1, true]})")), "level");

  // No key, several keys and other JSON types are refused as for plain enumerations.
  for (const char* j : {"{}", R"({"auto": null, "off": null})", R"({"fixed": 1, "off": null})"}) {
    SCOPED_TRACE(j);
    EXPECT_EQ(qj::from_value<FillSize>(*qj::parse(j)).error(),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(qj::from_content<FillSize>(*qj::parse_content(j)).error(),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(strip_position(qj::from_text<FillSize>(j).error()), "expected value");
  }
  EXPECT_EQ(qj::from_value<FillSize>(*qj::parse("5")).error(),
            "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(qj::from_text<FillSize>("5").error(), "expected value at line 1 column 1");
  // Buffered content also takes an empty object for a plain name, as plain enumerations do.
  EXPECT_EQ(*qj::from_content<FillSize>(*qj::parse_content(R"({"off": {}})")), FillSize{NoSize{}});
}

TEST(JsonRecord, EnumerationWithContentInRecordsAndWriters) {
  expect_same<Layout>(R"({"width": {"fixed": 3}, "height": "off", "limit": {"at": 7}})", "");
  expect_same<Layout>(R"({"width": "auto", "height": null, "limit": "unbounded"})", "");
  // The array form takes all five members by position, with null standing for the optional height.
  expect_same<Layout>(R"(["auto", null, {"at": 1}, 4, [1, 2]])", "");
  expect_same<Layout>(R"({"limit": {"at": -1}})", "invalid value: integer `-1`, expected u32");
  expect_same<Layout>(R"({"limit": {"unbounded": 0}})", "invalid type: integer `0`, expected unit");
  expect_same<Layout>(R"({"height": {"level": 5}})",
                      "invalid type: integer `5`, expected struct InputLevel");
  // Errors from text carry the place of the content.
  EXPECT_EQ(qj::from_text<Layout>(R"({"width": {"fixed": true}})").error(),
            "invalid type: boolean `true`, expected f64 at line 1 column 24");

  Layout l = *qj::from_text<Layout>(
      R"({"width": {"level": ["a", 0.5, false]}, "height": {"fixed": 2}, "limit": {"at": 9}})");
  // This member is a bare std::variant, so it is read directly and not through a value field as
  // FillSize is.
  EXPECT_EQ(std::get<uint32_t>(l.limit), 9u);
  const std::string text = qj::to_text(l);
  // Output has one form whatever the input looked like: the level given as an array comes out as
  // an object, 2 becomes 2.0, and the omitted "count" and "sizes" appear with their defaults.
  EXPECT_EQ(text,
            R"({"width":{"level":{"id":"a","gain":0.5,"muted":false}},"height":{"fixed":2.0},)"
            R"("limit":{"at":9},"count":3,"sizes":[]})");
  EXPECT_EQ(*qj::from_text<Layout>(text), l);
  EXPECT_EQ(qj::to_value(l), *qj::parse(text));
  // Only the height is set, so the expected text also shows the defaults of the other members.
  Layout plain;
  plain.height = FillSize{NoSize{}};
  EXPECT_EQ(qj::to_text(plain),
            R"({"width":"auto","height":"off","limit":"unbounded","count":3,"sizes":[]})");
}

TEST(JsonRecord, UsizeMembersNameUsize) {
  // 18446744073709551615 is 2^64 - 1, the largest value a 64-bit size can hold.
  expect_same<Layout>(R"({"count": 18446744073709551615, "sizes": [0, 1]})", "");
  expect_same<Layout>(R"({"count": -1})", "invalid value: integer `-1`, expected usize");
  expect_same<Layout>(R"({"count": 1.0})", "invalid type: floating point `1.0`, expected usize");
  expect_same<Layout>(R"({"count": "1"})", "invalid type: string \"1\", expected usize");
  expect_same<Layout>(R"({"sizes": [1, null]})", "invalid type: null, expected usize");
  // One more than the largest size is already a floating value once parsed, so the error speaks of
  // a floating point type and not of an integer out of range.
  expect_same<Layout>(R"({"count": 18446744073709551616})",
                      "invalid type: floating point `1.8446744073709552e19`, expected usize");
  Layout l = *qj::from_text<Layout>(R"({"count": 7, "sizes": [5]})");
  EXPECT_EQ(l.count, 7u);
  // Checks that the members work as ordinary std::size_t in code: an element converts to one here,
  // and a plain one is assigned back to count below.
  std::size_t n = l.sizes[0];
  EXPECT_EQ(n, 5u);
  l.count = n + 1;
  EXPECT_EQ(qj::to_text(l),
            R"({"width":"auto","height":null,"limit":"unbounded","count":6,"sizes":[5]})");
}

}  // namespace
