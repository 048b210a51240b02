// Reads one JSON text in every input form of the record engine, so that a test can check
// that all forms give the same record or the same error.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/record.h"

namespace stack_test {

namespace qj = quorvane::json;

template <class T>
struct Forms {
  std::expected<T, std::string> text;
  std::expected<T, std::string> borrowed;
  std::expected<T, std::string> owned;
  std::expected<T, std::string> content;
};

template <class T>
Forms<T> read_forms(std::string_view json) {
  auto value = qj::parse(json);
  auto content = qj::parse_content(json);
  EXPECT_TRUE(value.has_value()) << json;
  EXPECT_TRUE(content.has_value()) << json;
  qj::Value copy = value ? *value : qj::Value();
  return Forms<T>{qj::from_text<T>(json), qj::from_value<T>(value ? *value : qj::Value()),
                  qj::from_value<T>(std::move(copy)),
                  qj::from_content<T>(content ? *content : qj::Content())};
}

// A text-read error without its " at line L column C" suffix; fails the test when the
// suffix is missing.
inline std::string strip_position(const std::string& error) {
  auto digits_end = [&](size_t from) {
    size_t at = from;
    while (at < error.size() && error[at] >= '0' && error[at] <= '9') ++at;
    return at > from ? at : std::string::npos;
  };
  size_t at = error.rfind(" at line ");
  if (at != std::string::npos) {
    size_t line_end = digits_end(at + 9);
    if (line_end != std::string::npos && error.compare(line_end, 8, " column ") == 0 &&
        digits_end(line_end + 8) == error.size()) {
      return error.substr(0, at);
    }
  }
  ADD_FAILURE() << "no text position in: " << error;
  return error;
}

// Every form fails with `error` (text with the position suffix).
template <class T>
void expect_error_everywhere(std::string_view json, const std::string& error) {
  auto f = read_forms<T>(json);
  ASSERT_FALSE(f.text.has_value()) << json;
  EXPECT_EQ(strip_position(f.text.error()), error) << json;
  ASSERT_FALSE(f.borrowed.has_value()) << json;
  EXPECT_EQ(f.borrowed.error(), error) << json;
  ASSERT_FALSE(f.owned.has_value()) << json;
  EXPECT_EQ(f.owned.error(), error) << json;
  ASSERT_FALSE(f.content.has_value()) << json;
  EXPECT_EQ(f.content.error(), error) << json;
}

// Every form reads, all to the same record, which is returned.
template <class T>
T expect_same_everywhere(std::string_view json) {
  auto f = read_forms<T>(json);
  EXPECT_TRUE(f.text.has_value()) << json << ": " << f.text.error();
  EXPECT_TRUE(f.borrowed.has_value()) << json << ": " << f.borrowed.error();
  EXPECT_TRUE(f.owned.has_value()) << json << ": " << f.owned.error();
  EXPECT_TRUE(f.content.has_value()) << json << ": " << f.content.error();
  if (!f.text || !f.borrowed || !f.owned || !f.content) return T{};
  EXPECT_EQ(*f.text, *f.borrowed) << json;
  EXPECT_EQ(*f.text, *f.owned) << json;
  EXPECT_EQ(*f.text, *f.content) << json;
  return *f.text;
}

}  // namespace stack_test
