// The text reader's scanning: decimals, texts of every length, key order and whitespace give
// the same values and the same error texts and positions whichever way they are met.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using namespace fixtures;
namespace qj = quorvane::json;

double read_double(const std::string& text) {
  auto v = qj::parse(text);
  EXPECT_TRUE(v) << text << ": " << v.error();
  return v && v->is_number_float() ? v->get<double>() : std::nan("");
}

// Decimals read to the nearest double, as strtod does, on both sides of every short cut.
TEST(JsonScan, DecimalsRoundToNearest) {
  const char* cases[] = {"0.1",
                         "0.3",
                         "-0.0",
                         "1.5e-3",
                         "0.125000",
                         "2.5E+2",
                         "1e22",
                         "1e23",
                         "1e-22",
                         "3e-23",
                         "999999999999999.9",
                         "123456789012345.6",
                         "9007199254740993.0",
                         "4.9e-324",
                         "2.2250738585072014e-308",
                         "1.7976931348623157e308",
                         "0.000000000000000000001",
                         "1234567890.12345",
                         "8.98846567431158e307",
                         "1e0000000000000000000001",
                         "0e999999",
                         "12345678901234567890.5",
                         "-7.7e-7"};
  for (const char* c : cases) {
    double got = read_double(c);
    double want = std::strtod(c, nullptr);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << c << ": " << got << " vs " << want;
  }
  std::mt19937_64 rng(20261219);
  for (int i = 0; i < 20000; ++i) {
    std::string s = rng() % 2 ? "-" : "";
    s += rng() % 4 ? std::to_string(rng() % 1000000000000ull) : "0";
    s += "." + std::to_string(rng() % 100000000ull);
    if (rng() % 3 == 0) s += "e" + std::to_string(static_cast<int>(rng() % 50) - 25);
    double got = read_double(s);
    double want = std::strtod(s.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << s;
  }
}

TEST(JsonScan, IntegerKinds) {
  struct Case {
    const char* text;
    bool is_unsigned;
    uint64_t value;
  } cases[] = {
      {"9999999999999999999", true, 9999999999999999999ull},
      {"10000000000000000000", true, 10000000000000000000ull},
      {"18446744073709551615", true, 18446744073709551615ull},
      {"0", true, 0},
      {"-9223372036854775807", false, 0},
  };
  for (const auto& c : cases) {
    auto v = qj::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->is_number_unsigned(), c.is_unsigned) << c.text;
    if (c.is_unsigned) {
      EXPECT_EQ(v->get<uint64_t>(), c.value);
    }
  }
  EXPECT_EQ(qj::parse("-9223372036854775807")->get<int64_t>(), -9223372036854775807ll);
  EXPECT_TRUE(qj::parse("-9223372036854775809")->is_number_float());
  EXPECT_TRUE(qj::parse("100000000000000000000")->is_number_float());
}

// Each text length and each place of an escape, a two-byte character or a faulty byte.
TEST(JsonScan, TextsOfEveryLength) {
  for (size_t len = 0; len < 40; ++len) {
    std::string plain(len, 'a');
    EXPECT_EQ(qj::parse("\"" + plain + "\"")->get<std::string>(), plain);
    for (size_t at = 0; at <= len; ++at) {
      SCOPED_TRACE("length " + std::to_string(len) + " at " + std::to_string(at));
      std::string head = plain.substr(0, at), tail = plain.substr(at);
      EXPECT_EQ(qj::parse("\"" + head + "\\n" + tail + "\"")->get<std::string>(),
                head + "\n" + tail);
      EXPECT_EQ(qj::parse("\"" + head + "\\\"" + tail + "\"")->get<std::string>(),
                head + "\"" + tail);
      EXPECT_EQ(qj::parse("\"" + head + "\xC3\xA9" + tail + "\"")->get<std::string>(),
                head + "\xC3\xA9" + tail);
      const std::string column = " at line 1 column " + std::to_string(at + 2);
      EXPECT_EQ(qj::parse("\"" + head + "\x01" + tail + "\"").error(),
                "control character (\\u0000-\\u001F) found while parsing a string" + column);
      EXPECT_EQ(qj::parse("\"" + head + "\xFF" + tail + "\"").error(),
                "invalid unicode code point" + column);
      EXPECT_EQ(qj::parse("\"" + head).error(),
                "EOF while parsing a string at line 1 column " + std::to_string(at + 1));
    }
  }
}

struct Series {
  std::vector<uint32_t> counts;
  std::vector<std::string> names;
  bool operator==(const Series&) const = default;
};
const auto& describe(qj::tag<Series>) {
  static const auto desc =
      qj::record<Series>("Series").field("counts", &Series::counts).field("names", &Series::names);
  return desc;
}

// Lists of any length read alike from text, values and buffered content.
TEST(JsonScan, ListsOfEveryLength) {
  for (uint32_t n = 0; n < 12; ++n) {
    Series want;
    std::string counts, names;
    for (uint32_t i = 0; i < n; ++i) {
      want.counts.push_back(i * 7);
      want.names.push_back("name " + std::to_string(i));
      counts += (i ? ", " : "") + std::to_string(i * 7);
      names += (i ? ", \"" : "\"") + want.names.back() + "\"";
    }
    std::string text = "{\"counts\": [" + counts + "], \"names\": [" + names + "]}";
    auto value = qj::parse(text);
    ASSERT_TRUE(value) << value.error();
    auto content = qj::parse_content(text);
    ASSERT_TRUE(content) << content.error();
    for (const auto& got : {qj::from_text<Series>(text), qj::from_value<Series>(*value),
                            qj::from_content<Series>(*content)}) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, want) << text;
    }
  }
}

// Nested arrays and objects captured as values keep their shape; a repeated key keeps its
// last value.
TEST(JsonScan, CapturedValues) {
  const char* text = R"([[1, [2, 3]], [], [[[]]], {"b": [4, {"c": []}], "a": "x", "b": [5]}, 6])";
  auto v = qj::parse(text);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(qj::to_text(*v), R"([[1,[2,3]],[],[[[]]],{"a":"x","b":[5]},6])");
  auto h = qj::from_text<Holder>(std::string("{\"any\": ") + text + "}");
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->any, *v);
  // A failure deep inside leaves nothing behind for the next read.
  EXPECT_EQ(qj::parse("[[1, [2, x]]]").error(), "expected value at line 1 column 10");
  EXPECT_TRUE(qj::parse("[[1, [2, 3]]]"));
}

// Keys in any order, by alias, repeated after a key met out of order.
TEST(JsonScan, KeysInAnyOrder) {
  auto a = qj::from_text<Params>(R"({"op": "subtract", "count": 9, "amount": 2, "time": 1})");
  auto b = qj::from_text<Params>(R"({"amount": 2, "time": 1, "count": 9, "op": "subtract"})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  struct Case {
    const char* json;
    const char* result;
  } cases[] = {
      {R"({"op": "add", "rotation": 1, "angle": 2})",
       "duplicate field `angle` at line 1 column 37"},
      {R"({"op": "add", "angle": 1, "rotation": 2})",
       "duplicate field `angle` at line 1 column 37"},
      {R"({"amount": 1, "time": 2, "amount": 3})", "duplicate field `amount` at line 1 column 34"},
      {R"({"time": 2, "amount": 1, "time": 3})", "duplicate field `time` at line 1 column 32"},
      {R"({"amount": 1, "time": 2, "tim": 3, "time2": 4, "count": 5})", "ok"},
  };
  for (const auto& c : cases) {
    auto r = qj::from_text<Params>(c.json);
    EXPECT_EQ(r ? "ok" : r.error(), c.result) << c.json;
  }
}

// Whitespace of any kind and length between tokens; positions count it.
TEST(JsonScan, WhitespaceBetweenTokens) {
  const char* runs[] = {"", " ", "  ", "\n", "\t", "\r\n", " \n\t  "};
  for (const char* ws : runs) {
    std::string w = ws;
    std::string text = w + "{" + w + "\"count\"" + w + ":" + w + "3" + w + "," + w + "\"gains\"" +
                       w + ":" + w + "[" + w + "1" + w + "," + w + "2" + w + "]" + w + "}" + w;
    auto p = qj::from_text<Params>(text);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->count, 3u);
    EXPECT_EQ(p->gains, (std::vector<float>{1, 2}));
  }
  EXPECT_EQ(qj::from_text<Params>("{\"count\":  \n   1.5}").error(),
            "invalid type: floating point `1.5`, expected u32 at line 2 column 6");
  EXPECT_EQ(qj::from_text<Params>("{\"count\": 1  \n  x}").error(),
            "expected `,` or `}` at line 2 column 3");
}

// Numbers, texts and blanks that end where the text ends read the same whatever follows them
// in memory (a digit, an exponent, a quote, a space), and read an exactly sized copy
// without a byte past its end: every path of the number reader and every length of the last
// bytes a text or a blank run is scanned in.
TEST(JsonScan, ReadingStopsAtTheEndOfTheText) {
  std::vector<std::string> texts = {"7",
                                    "-7",
                                    "0",
                                    "-0",
                                    "1234567890123456789",
                                    "12345678901234567890",
                                    "123456789012345678901",
                                    "-9223372036854775808",
                                    "-9223372036854775809",
                                    "1.5",
                                    "-2.25e-3",
                                    "1e22",
                                    "1e23",
                                    "0.1e-400",
                                    "1e400",
                                    "1.",
                                    "1e",
                                    "1e+",
                                    "-",
                                    "01",
                                    "\"abc",
                                    "{\"a\":1}"};
  for (size_t n = 0; n < 18; ++n) {
    texts.push_back("\"" + std::string(n, 'a') + "\"");
    texts.push_back("1" + std::string(n, ' '));
    texts.push_back(std::string(n, ' '));
  }
  for (const std::string& text : texts) {
    const std::vector<char> exact(text.begin(), text.end());
    const auto alone = qj::parse(std::string_view(exact.data(), exact.size()));
    for (const char* next : {"9", "5e3", ".5", "\"", " ", "x"}) {
      SCOPED_TRACE("'" + text + "' then '" + next + "'");
      const std::string buffer = text + next;
      const auto got = qj::parse(std::string_view(buffer).substr(0, text.size()));
      ASSERT_EQ(got.has_value(), alone.has_value());
      if (got) {
        EXPECT_EQ(*got, *alone);
        EXPECT_EQ(got->type(), alone->type());
      } else {
        EXPECT_EQ(got.error(), alone.error());
      }
    }
  }
}

}  // namespace

// Empty and blank texts, also a view with no storage behind it, fail alike at their end.
TEST(JsonScan, EmptyAndBlankTextsFailAtTheirEnd) {
  const auto empty = qj::parse(std::string_view{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(qj::parse(std::string()).error(), empty.error());
  for (const char* blank : {" ", "        ", "         ", "\n\t \r"}) {
    const auto v = qj::parse(std::string_view(blank));
    EXPECT_FALSE(v) << '"' << blank << '"';
  }
}
