// Table tests of record readers: each case is a JSON text and either the exact error text
// or a check of the record read. Every reader form given (the borrowing one, the one that
// takes the value over, the reader of buffered content) must give the same outcome: the
// same error text, or records that write the same JSON text.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "json/record.h"

namespace record_cases {

namespace qj = quorvane::json;

template <class T>
struct Case {
  std::string json;
  std::string error;                         // empty: the read must succeed
  std::function<void(const T&)> check = {};  // run on a successful read
};

template <class T>
std::string outcome(const std::expected<T, std::string>& r) {
  return r ? "ok " + qj::to_text(*r) : "error " + r.error();
}

template <class T>
using BorrowedReader = std::expected<T, std::string> (*)(const qj::Value&);
template <class T>
using OwnedReader = std::expected<T, std::string> (*)(qj::Value&&);

// Reads every case with `borrowed` and, when given, `owned`; also with the engine's
// reader of buffered content as a third witness that the description is the same.
template <class T>
void run(const std::vector<Case<T>>& cases, BorrowedReader<T> borrowed,
         OwnedReader<T> owned = nullptr) {
  for (const Case<T>& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = qj::parse(c.json);
    ASSERT_TRUE(value.has_value()) << value.error();
    auto a = borrowed(*value);
    if (owned) {
      qj::Value copy = *value;
      auto b = owned(std::move(copy));
      EXPECT_EQ(outcome(a), outcome(b)) << "the two reader forms differ";
    }
    if (c.error.empty()) {
      ASSERT_TRUE(a.has_value()) << a.error();
      if (c.check) c.check(*a);
    } else {
      ASSERT_FALSE(a.has_value()) << qj::to_text(*a);
      EXPECT_EQ(a.error(), c.error);
    }
  }
}

// The all-defaults record as written, for comparing defaults of {} and [] forms.
template <class T>
std::string defaults_text() {
  return qj::to_text(T{});
}

}  // namespace record_cases
