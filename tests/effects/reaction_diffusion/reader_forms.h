// Table tests of parameter record readers over every reader form: the borrowing and the
// consuming reader must agree on each case (the same error text, or records that write
// the same JSON), and the record read from the JSON text directly must be the same record
// (the text form reads members in document order, so only success and the record are
// compared there).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "effects/shared/record_cases.h"
#include "json/record.h"

namespace reader_forms {

namespace qj = quorvane::json;
using record_cases::Case;

template <class T>
void run(const std::vector<Case<T>>& cases, record_cases::BorrowedReader<T> borrowed,
         record_cases::OwnedReader<T> owned) {
  record_cases::run(cases, borrowed, owned);
  for (const Case<T>& c : cases) {
    SCOPED_TRACE(c.json);
    auto from_text = qj::from_text<T>(c.json);
    auto from_value = borrowed(*qj::parse(c.json));
    ASSERT_EQ(from_text.has_value(), from_value.has_value())
        << (from_text ? std::string("text form read it") : from_text.error());
    if (from_text) {
      EXPECT_EQ(qj::to_text(*from_text), qj::to_text(*from_value));
    }
  }
}

// {} and [] both give the record whose JSON text is `expected`; so does an object of keys
// the record does not know (with values of every JSON type), "effectType" among them when
// it is not a field (the umbrella effects' sub-kind key).
template <class T>
void expect_defaults(record_cases::BorrowedReader<T> borrowed, const std::string& expected) {
  const bool knows_effect_type = describe(qj::tag<T>{}).info().lookup("effectType") >= 0;
  const std::string unknown = std::string(knows_effect_type ? "{" : R"({"effectType":"x",)") +
                              R"("Unknown":null,"other":[1,{"a":true}],"n":1.5,"s":"t"})";
  for (const std::string& json : {std::string("{}"), std::string("[]"), unknown}) {
    SCOPED_TRACE(json);
    auto r = borrowed(*qj::parse(json));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(qj::to_text(*r), expected);
  }
  EXPECT_EQ(qj::to_text(T{}), expected);
}

// A JSON array of `n` elements, each `element`.
inline std::string array_of(size_t n, const std::string& element) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + element;
  return s + "]";
}

// The array form of `r`: one element per field, in declaration order (the record as the
// array form would give it), as JSON text.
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

// The reading rules that every field of `T` shares, checked field by field from the
// record's own description, in the object and the array form: the whole array form and
// one element more; the record given as another JSON type; for each field, null and a
// wrong JSON type fail with the text of the field's kind (f32, lenient u32, string, bool,
// list), lenient counts round half away from zero and clamp, integers become f32, texts
// are stored as written, and the key in another letter case is skipped. Optional fields
// (none by default) are only checked to take null.
//
// `sample` is the record that `base` (members written into every object, such as a
// required key) reads as; the fields that `base` names are left out of the sweep.
template <class T>
void sweep(record_cases::BorrowedReader<T> borrowed, record_cases::OwnedReader<T> owned,
           const T& sample = T{}, const std::string& base = "") {
  const auto& info = describe(qj::tag<T>{}).info();
  const auto& fields = info.fields;
  const std::string sample_text = qj::to_text(sample);
  const auto is_sample = [sample_text](const T& r) { EXPECT_EQ(qj::to_text(r), sample_text); };
  const auto member = [&base](const std::string& key, const std::string& value) {
    return "{" + base + (base.empty() ? "" : ",") + "\"" + key + "\": " + value + "}";
  };
  const std::string array = array_form(sample);
  std::vector<Case<T>> cases = {
      {array, "", is_sample},
      {array_form_plus_one(sample), "invalid length " + std::to_string(fields.size() + 1) +
                                        ", expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected " + info.expecting},
      {"5", "invalid type: integer `5`, expected " + info.expecting},
      {"-1.5", "invalid type: floating point `-1.5`, expected " + info.expecting},
      {"true", "invalid type: boolean `true`, expected " + info.expecting},
      {"null", "invalid type: null, expected " + info.expecting},
  };
  const qj::Value object = qj::to_value(sample);
  const qj::Value base_object = *qj::parse("{" + base + "}");
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string key = fields[i].key;
    if (base_object.contains(key)) continue;
    const qj::Value& d = object.at(key);
    const auto sets = [key](qj::Value expected) {
      return [key, expected](const T& r) { EXPECT_EQ(qj::to_value(r).at(key), expected) << key; };
    };
    std::string null_error, wrong, wrong_error;
    if (d.is_null()) {
      cases.push_back({member(key, "null"), "", sets(nullptr)});
      continue;
    } else if (d.is_number_float()) {
      null_error = "invalid type: null, expected f32";
      wrong = R"("1")";
      wrong_error = "invalid type: string \"1\", expected f32";
      cases.push_back({member(key, "5"), "", sets(5.0)});
      cases.push_back({member(key, "-2.5"), "", sets(-2.5)});
      cases.push_back({member(key, "true"), "invalid type: boolean `true`, expected f32"});
    } else if (d.is_number_unsigned()) {
      null_error = "expected numeric value";
      wrong = R"("12")";
      wrong_error = "expected numeric value";
      cases.push_back({member(key, "2.5"), "", sets(3u)});
      cases.push_back({member(key, "3.5"), "", sets(4u)});
      cases.push_back({member(key, "-7"), "", sets(0u)});
      cases.push_back({member(key, "-0.5"), "", sets(0u)});
      cases.push_back({member(key, "10000000000"), "", sets(4294967295u)});
      cases.push_back({member(key, "1e12"), "", sets(4294967295u)});
      cases.push_back({member(key, "12"), "", sets(12u)});
      cases.push_back({member(key, "false"), "expected numeric value"});
    } else if (d.is_string()) {
      null_error = "invalid type: null, expected a string";
      wrong = "1";
      wrong_error = "invalid type: integer `1`, expected a string";
      cases.push_back({member(key, R"(" Any TEXT ")"), "", sets(" Any TEXT ")});
      cases.push_back({member(key, R"("")"), "", sets("")});
      cases.push_back({member(key, "[]"), "invalid type: sequence, expected a string"});
    } else if (d.is_boolean()) {
      null_error = "invalid type: null, expected a boolean";
      wrong = "1";
      wrong_error = "invalid type: integer `1`, expected a boolean";
      cases.push_back({member(key, "false"), "", sets(false)});
      cases.push_back({member(key, "true"), "", sets(true)});
      cases.push_back(
          {member(key, R"("true")"), "invalid type: string \"true\", expected a boolean"});
    } else {
      ASSERT_TRUE(d.is_array()) << key;
      null_error = "invalid type: null, expected a sequence";
      wrong = "{}";
      wrong_error = "invalid type: map, expected a sequence";
      cases.push_back({member(key, "[]"), "", sets(qj::Value::array())});
      cases.push_back({member(key, R"("[]")"), "invalid type: string \"[]\", expected a sequence"});
    }
    cases.push_back({member(key, "null"), null_error});
    cases.push_back({member(key, wrong), wrong_error});
    // The same in the array form, at the field's position.
    qj::Value elements = *qj::parse(array);
    elements[i] = nullptr;
    cases.push_back({qj::to_text(elements), null_error});
    elements[i] = *qj::parse(wrong);
    cases.push_back({qj::to_text(elements), wrong_error});
    // Keys are exact: another letter case is an unknown key, whatever its value.
    std::string other_case = key;
    other_case[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(other_case[0])));
    cases.push_back({member(other_case, "null"), "", is_sample});
  }
  reader_forms::run(cases, borrowed, owned);
}

}  // namespace reader_forms
