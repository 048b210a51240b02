/*
 * Feeds small JSON values to the lenient number readers and the numeric list reader, and checks
 * the shared default strings. run() and list() parse the JSON, call the reader and turn either its
 * result or its error into text, so one table can hold successes and failures alike.
 */
#include <gtest/gtest.h>

#include "json/record.h"

namespace {

namespace qj = quorvane::json;

// `json` must be well formed, since the parse result is used unchecked.
template <class F>
std::string run(F f, const char* json) {
  auto r = f(*qj::parse(json));
  if (!r) return r.error();
  // The texture reader yields an optional inside its result, the others a bare number. The check
  // picks the branch at compile time, as the double dereference would not compile for a number.
  if constexpr (requires { r->has_value(); }) {
    return r->has_value() ? std::to_string(**r) : "none";
  } else {
    return std::to_string(*r);
  }
}

TEST(JsonLenient, NumberReaders) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Halves round up, so 2.5 gives 3, and numbers outside 0 to 255 stop at the nearer end. The
  // leniency covers the size of a number, not its type: "12" in quotes is an error.
  for (auto [json, want] : std::initializer_list<Case>{{"300", "255"},
                                                       {"-4", "0"},
                                                       {"2.5", "3"},
                                                       {"254.5", "255"},
                                                       {"-0.4", "0"},
                                                       {"1e300", "255"},
                                                       {"-2.5", "0"},
                                                       {"\"12\"", "expected numeric value"},
                                                       {"true", "expected numeric value"},
                                                       {"null", "expected numeric value"},
                                                       {"[1]", "expected numeric value"}}) {
    EXPECT_EQ(run(qj::read_lenient_u8, json), want) << json;
  }
  EXPECT_EQ(run(qj::read_lenient_u32, "4294967296"), "4294967295");
  EXPECT_EQ(run(qj::read_lenient_u32, "1e12"), "4294967295");
  EXPECT_EQ(run(qj::read_lenient_u32, "7.49"), "7");
  EXPECT_EQ(run(qj::read_lenient_int, "1e30"), "18446744073709551615");
  // This is 2^64 - 1, which a double can't hold exactly; it must still come back unchanged.
  EXPECT_EQ(run(qj::read_lenient_int, "18446744073709551615"), "18446744073709551615");
  EXPECT_EQ(run(qj::read_lenient_int, "-1e30"), "0");
  // Here null means no texture, while read_lenient_u8 above treats it as an error.
  EXPECT_EQ(run(qj::read_lenient_number_texture, "null"), "none");
  EXPECT_EQ(run(qj::read_lenient_number_texture, "\"3\""), "expected numeric value");
  EXPECT_EQ(run(qj::read_lenient_number_texture, "3.6"), "4");
}

std::string list(const char* json) {
  auto r = qj::read_numeric_list(*qj::parse(json));
  if (!r) return r.error();
  std::string s;
  for (float f : *r) s += (s.empty() ? "" : ",") + qj::format_f32(f);
  return "[" + s + "]";
}

// Object keys are indexes and gaps are filled with 1.0, so {"2": 0.5} makes three entries; a null
// element also counts as 1.0. "01" and "1" are the same index and the later value stays. Keys that
// are no unsigned 64-bit number are skipped without a look at their value, but a usable key with a
// bad value fails.
TEST(JsonLenient, NumericList) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"[]", "[]"},
      {"null", "[]"},
      {"[0.5, null, 2]", "[0.5,1.0,2.0]"},
      {R"({"2": 0.5})", "[1.0,1.0,0.5]"},
      {R"({"x": true})", "[]"},
      {R"({"a": 3, "1": 2})", "[1.0,2.0]"},
      {R"({"01": 5, "1": 7})", "[1.0,7.0]"},
      {R"({"+1": 4})", "[1.0,4.0]"},
      {R"({"-1": 4, "": 1, "+": 1, "1.0": 1, " 1": 1, "18446744073709551616": 1})", "[]"},
      {"[true]", "array element is not a number"},
      {R"({"0": "x"})", "object value is not a number"},
      {"5", "expected array or numeric-keyed object"},
      {"\"x\"", "expected array or numeric-keyed object"},
      // One key must not make an enormous list.
      {R"({"18446744073709551615": 1})",
       "numeric list index 18446744073709551615 is out of range (at most 65535)"},
      {R"({"65536": 1})", "numeric list index 65536 is out of range (at most 65535)"},
  };
  for (const auto& c : cases) EXPECT_EQ(list(c.json), c.want) << c.json;
  // 65535 is the highest index allowed, and the length is one more than the index.
  EXPECT_EQ(qj::read_numeric_list(*qj::parse(R"({"65535": 2})"))->size(), 65536u);
}

TEST(JsonDefaults, SharedStrings) {
  EXPECT_EQ(qj::default_ascii_charset(), " .:-=+*#%@");
  EXPECT_EQ(qj::default_color_white(), "#FFFFFF");
  EXPECT_EQ(qj::default_effect_color(), "#ff0000");
  EXPECT_EQ(qj::default_unit_percent(), "%");
  EXPECT_EQ(qj::default_product_word(), "quorvane");
}

}  // namespace
