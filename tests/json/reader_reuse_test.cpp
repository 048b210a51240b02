// Readers hand their memory and working buffers on to the next reader: one document after
// another, readers alive at the same time and readers on several threads all read exactly what
// a lone reader reads, failures included.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "json/input.h"
#include "json/record.h"

namespace {

namespace qj = quorvane::json;

// What a read of `text` gives: the value's text and the buffered content's, or the failures.
std::string outcome(const std::string& text) {
  auto v = qj::parse(text);
  auto c = qj::parse_content(text);
  std::string out = v ? qj::to_text(*v) : "error: " + v.error();
  out += " | ";
  out += c ? qj::to_text(qj::value_from_content(*c)) : "error: " + c.error();
  if (v) {
    auto again = qj::from_value<qj::Value>(*v);
    out += again ? " | " + qj::to_text(*again) : " | error: " + again.error();
  }
  return out;
}

const std::vector<std::string> texts = {
    R"({"name":"a\"b\\c","list":[1,-2,3.5,[true,null]],"map":{"k":"v\u00e9"}})",
    R"([[[]],{},"",0,-0,1e2,"\ud83d\ude00"])",
    R"({"a":[1,2,3],"a":{"b":[4,5]}})",
    R"({"list":[1,2,3,,4]})",
    R"({"name":"unterminated)",
    "{\n  \"deep\": [[[[[{\"x\": \"\\q\"}]]]]]\n}",
    R"([1,2,3] x)",
    "",
};

TEST(JsonReaderReuse, ReadsInTurnGiveWhatALoneReadGives) {
  const std::vector<std::string> expected = [] {
    std::vector<std::string> e;
    for (const auto& t : texts) e.push_back(outcome(t));
    return e;
  }();
  EXPECT_EQ(
      expected[3],
      "error: expected value at line 1 column 16 | error: expected value at line 1 column 16");
  for (int round = 0; round < 3; ++round) {
    for (size_t i = texts.size(); i-- > 0;) EXPECT_EQ(outcome(texts[i]), expected[i]) << i;
  }
}

TEST(JsonReaderReuse, AReaderMadeWhileAnotherIsAliveKeepsApart) {
  // The outer reader stands on a key that needed unescaping (a view into its own buffer) while
  // other texts, with escapes and arrays of their own, are read in full.
  auto outer = qj::make_text_input(R"({"k\"ey":[10,20],"z":"last"})");
  qj::Kind kind{};
  ASSERT_TRUE(outer->peek(kind));
  ASSERT_TRUE(outer->begin_object());
  bool more = false;
  std::string_view key;
  ASSERT_TRUE(outer->next_key(more, key));
  ASSERT_TRUE(more);
  for (const auto& t : texts) (void)outcome(t);
  auto inner = qj::make_text_input(R"({"other\tkey":[1,2,3]})");
  qj::Value inner_value;
  ASSERT_TRUE(inner->capture_value(inner_value));
  EXPECT_EQ(key, "k\"ey");
  qj::Value rest;
  ASSERT_TRUE(outer->capture_value(rest));
  EXPECT_EQ(qj::to_text(rest), "[10,20]");
  ASSERT_TRUE(outer->next_key(more, key));
  EXPECT_EQ(key, "z");
  EXPECT_EQ(qj::to_text(inner_value), R"({"other\tkey":[1,2,3]})");
}

TEST(JsonReaderReuse, ReadersOnSeveralThreadsReadAlike) {
  std::vector<std::string> expected;
  for (const auto& t : texts) expected.push_back(outcome(t));
  constexpr int threads = 8, rounds = 200;
  std::vector<int> mismatches(threads, 0);
  std::vector<std::thread> pool;
  for (int n = 0; n < threads; ++n) {
    pool.emplace_back([&, n] {
      for (int r = 0; r < rounds; ++r) {
        const size_t i = static_cast<size_t>(n + r) % texts.size();
        if (outcome(texts[i]) != expected[i]) ++mismatches[static_cast<size_t>(n)];
      }
    });
  }
  for (auto& t : pool) t.join();
  for (int n = 0; n < threads; ++n) EXPECT_EQ(mismatches[static_cast<size_t>(n)], 0) << n;
}

}  // namespace
