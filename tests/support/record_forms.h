// Table tests of parameter record readers over every reader form: the borrowing reader and
// the one that takes the value over must agree on each case (the same error text, or records
// that write the same JSON), and reading the JSON text directly or the buffered content must
// give the same record (those forms word over-long arrays and positions their own way, so
// only success and the record are compared there).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/shared/record_cases.h"
#include "json/record.h"

namespace forms {

namespace qj = quorvane::json;
using record_cases::Case;

template <class T>
std::expected<T, std::string> owned(qj::Value&& v) {
  return qj::from_value<T>(std::move(v));
}

template <class T>
void run(const std::vector<Case<T>>& cases, record_cases::BorrowedReader<T> borrowed) {
  record_cases::run<T>(cases, borrowed, &owned<T>);
  for (const Case<T>& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = qj::parse(c.json);
    ASSERT_TRUE(value.has_value());
    auto from_value = borrowed(*value);
    auto from_text = qj::from_text<T>(c.json);
    auto from_content = qj::from_content<T>(qj::content_from_value(*value));
    ASSERT_EQ(from_text.has_value(), from_value.has_value())
        << (from_text ? std::string("text form read it") : from_text.error());
    ASSERT_EQ(from_content.has_value(), from_value.has_value())
        << (from_content ? std::string("content form read it") : from_content.error());
    if (from_value) {
      EXPECT_EQ(qj::to_text(*from_text), qj::to_text(*from_value));
      EXPECT_EQ(qj::to_text(*from_content), qj::to_text(*from_value));
    }
  }
}

// {} and [] both give the all-defaults record, and so does an object of keys the record
// does not know with values of every JSON type ("effectType", the umbrella effects'
// sub-kind key, among them unless the record declares it).
template <class T>
void expect_defaults(record_cases::BorrowedReader<T> borrowed) {
  const std::string expected = qj::to_text(T{});
  const bool knows_effect_type = describe(qj::tag<T>{}).info().lookup("effectType") >= 0;
  const std::string unknown = std::string(knows_effect_type ? "{" : R"({"effectType":5,)") +
                              R"("Unknown":null,"other":[1,{"a":true}],"n":1.5,"s":"t"})";
  for (const std::string& json : {std::string("{}"), std::string("[]"), unknown}) {
    SCOPED_TRACE(json);
    auto r = borrowed(*qj::parse(json));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(qj::to_text(*r), expected);
  }
}

// The array form of `r` as JSON text: one element per field, in declaration order.
template <class T>
std::string array_form(const T& r) {
  qj::Value object = qj::to_value(r);
  qj::Value array = qj::Value::array();
  for (const auto& f : describe(qj::tag<T>{}).info().fields) array.push_back(object[f.key]);
  return qj::to_text(array);
}

// The same with one more element at the end.
template <class T>
std::string array_form_plus_one(const T& r) {
  std::string s = array_form(r);
  s.pop_back();
  return s + ",0]";
}

// Every key names its own position; other spellings name none (the field count).
template <class T>
void expect_key_map(size_t (*field_for_key)(std::string_view), size_t count) {
  const auto& fields = describe(qj::tag<T>{}).info().fields;
  ASSERT_EQ(fields.size(), count);
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(field_for_key(fields[i].key), i) << fields[i].key;
    EXPECT_TRUE(fields[i].alias.empty()) << fields[i].key;
    std::string upper = fields[i].key;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(field_for_key(upper), count) << upper;
    EXPECT_EQ(field_for_key(fields[i].key + " "), count);
  }
  EXPECT_EQ(field_for_key(""), count);
  EXPECT_EQ(field_for_key("effectType") == count,
            describe(qj::tag<T>{}).info().lookup("effectType") < 0);
}

}  // namespace forms
