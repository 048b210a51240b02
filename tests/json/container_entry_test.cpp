// Entering a container checks that one stands at the cursor, in every reader: a caller that
// reads a body it did not peek at gets a type error, never a read past the end of the text or
// a scalar taken for an empty container.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/input.h"
#include "json/record.h"

namespace {

namespace qj = quorvane::json;

struct Case {
  std::string_view text;
  bool object;  // begin_object, else begin_array
  std::string_view error;  // empty: entered
};

const Case cases[] = {
    {"{}", true, ""},
    {" [1]", false, ""},
    {"", true, "EOF while parsing a value"},
    {"   ", false, "EOF while parsing a value"},
    {"5", true, "invalid type: integer `5`, expected a map"},
    {"\"s\"", false, "invalid type: string \"s\", expected a sequence"},
    {"[]", true, "invalid type: sequence, expected a map"},
    {"{}", false, "invalid type: map, expected a sequence"},
    {"x\"accepted\":[]}", true, "expected value"},
};

// The text sits at the front of a larger buffer whose next bytes would read as a container.
std::string_view in_front(std::string& storage, std::string_view text) {
  storage.assign(text);
  storage += "{\"k\":[1,2]}";
  return std::string_view(storage).substr(0, text.size());
}

bool enter(qj::Input& in, bool object) { return object ? in.begin_object() : in.begin_array(); }

TEST(ContainerEntry, TextReaderEntersOnlyAContainerAtTheCursor) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::string storage;
    auto in = qj::make_text_input(in_front(storage, c.text));
    const bool entered = enter(*in, c.object);
    EXPECT_EQ(entered, c.error.empty());
    if (!c.error.empty()) EXPECT_NE(in->error.find(c.error), std::string::npos) << in->error;
  }
}

TEST(ContainerEntry, ValueAndContentReadersEnterOnlyAContainer) {
  for (const Case& c : cases) {
    auto value = qj::parse(c.text);
    if (!value) continue;  // the value readers start from a parsed document
    SCOPED_TRACE(std::string(c.text));
    auto content = qj::parse_content(c.text);
    ASSERT_TRUE(content);
    auto from_value = qj::make_value_input(*value);
    auto from_content = qj::make_content_input(*content);
    EXPECT_EQ(enter(*from_value, c.object), c.error.empty()) << from_value->error;
    EXPECT_EQ(enter(*from_content, c.object), c.error.empty()) << from_content->error;
    if (!c.error.empty()) {
      EXPECT_NE(from_value->error.find(c.error), std::string::npos) << from_value->error;
      EXPECT_NE(from_content->error.find(c.error), std::string::npos) << from_content->error;
    }
  }
}

TEST(ContainerEntry, AnEnteredObjectReadsItsEntries) {
  auto in = qj::make_text_input(R"({"a":[1]})");
  ASSERT_TRUE(in->begin_object());
  bool more = false;
  std::string_view key;
  ASSERT_TRUE(in->next_key(more, key));
  ASSERT_TRUE(more);
  EXPECT_EQ(key, "a");
  ASSERT_TRUE(in->begin_array());
  ASSERT_TRUE(in->next_element(more));
  EXPECT_TRUE(more);
}

}  // namespace
