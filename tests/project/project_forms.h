// Table tests of the project record readers over the inputs their callers use: JSON text,
// a borrowed JSON value, an owned JSON value and buffered content. Each case gives the exact
// error of the value forms; from text the same words end with the position suffix (its
// line and column where the case states them), or the text form's own wording where it
// differs, as for surplus array elements. A case that reads must give records that write the
// same text from every form.
//
// `round_trip<T>` is the generated check: sampled records with fixed seeds, written in both
// layouts, read back equal from every form.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "json/record.h"

namespace project_forms {

namespace qj = quorvane::json;

enum Form : unsigned { text = 1, borrowed = 2, owned = 4, content = 8 };
inline constexpr unsigned values = borrowed | owned;
inline constexpr unsigned all = text | borrowed | owned | content;

template <class T>
struct Case {
  std::string json;
  std::string error;               // of the value forms; empty: the read succeeds
  std::string at = {};             // "L:C": the text form's error ends " at line L column C"
  std::string text_error = {};     // the whole text-form error, where its words differ
  std::string content_error = {};  // the buffered-content error, where its words differ
  std::function<void(const T&)> check = {};
};

template <class T>
std::expected<T, std::string> read(unsigned form, const std::string& json) {
  if (form == text) return qj::from_text<T>(json);
  auto v = qj::parse(json);
  if (!v) return std::unexpected("fixture is not JSON: " + v.error());
  if (form == borrowed) return qj::from_value<T>(*v);
  if (form == owned) return qj::from_value<T>(std::move(*v));
  return qj::from_content<T>(qj::content_from_value(*v));
}

// The error a form must give. From text without a stated position, the value forms' text
// followed by " at line 1 column <n>" (the "#" stands for the number).
inline std::string expected_error(unsigned form, const std::string& error, const std::string& at,
                                  const std::string& text_error, const std::string& content_error) {
  if (error.empty()) return {};
  if (form == text) {
    if (!text_error.empty()) return text_error;
    if (at.empty()) return error + " at line 1 column #";
    auto colon = at.find(':');
    return error + " at line " + at.substr(0, colon) + " column " + at.substr(colon + 1);
  }
  if (form == content && !content_error.empty()) return content_error;
  return error;
}

// `want` with its "#" matched by the digits of the same place in `got`.
inline bool same_error(const std::string& got, const std::string& want) {
  if (want.empty() || want.back() != '#') return got == want;
  const std::string head = want.substr(0, want.size() - 1);
  if (got.size() <= head.size() || got.compare(0, head.size(), head) != 0) return false;
  return got.find_first_not_of("0123456789", head.size()) == std::string::npos;
}

inline const char* form_name(unsigned f) {
  return f == text       ? "text"
         : f == borrowed ? "borrowed value"
         : f == owned    ? "owned value"
                         : "content";
}

template <class T>
void run(const std::vector<Case<T>>& cases, unsigned forms) {
  for (const Case<T>& c : cases) {
    SCOPED_TRACE(c.json);
    std::string written;
    for (unsigned f : {text, borrowed, owned, content}) {
      if (!(forms & f)) continue;
      SCOPED_TRACE(form_name(f));
      auto r = read<T>(f, c.json);
      const std::string want = expected_error(f, c.error, c.at, c.text_error, c.content_error);
      if (want.empty()) {
        ASSERT_TRUE(r.has_value()) << r.error();
        const std::string out = qj::to_text(*r);
        if (written.empty()) {
          written = out;
          if (c.check) c.check(*r);
        }
        EXPECT_EQ(out, written) << "the forms read different records";
      } else {
        ASSERT_FALSE(r.has_value()) << qj::to_text(*r);
        EXPECT_TRUE(same_error(r.error(), want)) << r.error() << "\n  expected: " << want;
      }
    }
  }
}

template <class T>
void round_trip(unsigned forms, int samples = 60) {
  for (int seed = 1; seed <= samples; ++seed) {
    const T record = qj::sample<T>(static_cast<uint64_t>(seed) * 7919u);
    for (auto layout : {qj::Layout::compact, qj::Layout::indented}) {
      const std::string json = qj::to_text(record, layout);
      SCOPED_TRACE(json);
      for (unsigned f : {text, borrowed, owned, content}) {
        if (!(forms & f)) continue;
        SCOPED_TRACE(form_name(f));
        auto r = read<T>(f, json);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(*r == record) << qj::to_text(*r);
      }
    }
  }
}

}  // namespace project_forms
