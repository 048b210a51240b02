// What must hold for any bytes read as manifest.json, shared by the libFuzzer target and the
// replay test: reading never crashes; a failure from text ends with " at line L column C";
// text and JSON value agree; a document that reads writes its indented text, which reads back
// equal and is byte-identical when written again, and its compact text, which is the indented
// text without its spaces and line breaks (and so reads back equal too). A document holding a
// number that is not finite (a 32-bit member given 1e39) may be refused by the indented
// writer, and then only with its own message.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "json/record.h"
#include "project/project_document.h"

namespace manifest_oracle {

using namespace quorvane::project;
namespace qj = quorvane::json;

using fuzz_checks::ends_with_position;

// Whether `compact` is `indented` without the spaces and line breaks of its layout. The
// indented layout puts each member or element on a line of its own, after two spaces per
// level, and a space after the colon of a key; a text holds no line break of its own (it is
// written \n), so the lines are found with memchr and compared whole.
inline bool same_without_layout(std::string_view compact, std::string_view indented) {
  const char* c = compact.data();
  const char* const c_end = c + compact.size();
  const char* i = indented.data();
  const char* const i_end = i + indented.size();
  // Compares the next `n` bytes of both texts and moves past them.
  auto same = [&](const char* from, size_t n) {
    if (static_cast<size_t>(c_end - c) < n || std::memcmp(c, from, n) != 0) return false;
    c += n;
    return true;
  };
  while (i != i_end) {
    const auto* nl = static_cast<const char*>(std::memchr(i, '\n', static_cast<size_t>(i_end - i)));
    const char* const end = nl != nullptr ? nl : i_end;
    while (i != end && *i == ' ') ++i;
    if (i != end && *i == '"') {
      // The line's first text, a key when ": " follows it; its end is the first quote
      // after an even number of backslashes.
      const char* q = i + 1;
      for (;;) {
        q = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(end - q)));
        if (q == nullptr) break;
        const char* b = q;
        while (b[-1] == '\\') --b;
        if ((q - b) % 2 == 0) break;
        ++q;
      }
      if (q != nullptr && end - q >= 3 && q[1] == ':' && q[2] == ' ') {
        if (!same(i, static_cast<size_t>(q + 2 - i))) return false;
        i = q + 3;
      }
    }
    if (!same(i, static_cast<size_t>(end - i))) return false;
    i = nl != nullptr ? nl + 1 : i_end;
  }
  return c == c_end;
}

// Whether `text` is one JSON value and nothing but whitespace after it, told by skipping it,
// which builds nothing.
inline bool skips_as_json(std::string_view text) {
  auto in = qj::make_text_input(text);
  return in->skip() && in->finish();
}

// Whether the text reader's failure `e` is one of the lexer's own faults, which only a text that
// is not JSON meets. Left out: "expected value" (also a record's refusal of an empty
// variant map) and "recursion limit exceeded" (a record may nest where the value does not).
inline bool is_syntax_fault(std::string_view e) {
  static constexpr std::string_view faults[] = {"EOF while parsing ",
                                                "expected `",
                                                "expected ident",
                                                "trailing comma",
                                                "trailing characters",
                                                "key must be a string",
                                                "invalid number",
                                                "invalid escape",
                                                "invalid unicode code point",
                                                "lone leading surrogate",
                                                "unexpected end of hex escape",
                                                "control character ",
                                                "number out of range"};
  for (std::string_view f : faults)
    if (e.starts_with(f)) return true;
  return false;
}

// A group's renderLocalOutput is read but never written: the document read back has it off.
inline void clear_render_local_output(std::vector<quorvane::renderer::StackItem>& items) {
  namespace r = quorvane::renderer;
  for (r::StackItem& item : items) {
    std::visit(
        [](auto& d) {
          if (d.mask) clear_render_local_output(d.mask->children);
          if constexpr (std::is_same_v<std::decay_t<decltype(d)>, r::GroupDescriptor>) {
            d.renderLocalOutput = false;
            clear_render_local_output(d.children);
          }
        },
        item.value);
  }
}

// An empty answer when everything held; otherwise what did not.
// `parse_every_text`: false parses into a JSON value only a text that the document reader read
// or that skipping reads, and skips none that the reader refused with a fault of the lexer.
// Most inputs a fuzzer makes are not JSON, and building their values up to the fault took more
// time than all the rest; skipping uses the parser's own scanning, so a text it refuses never
// parses, and a lexer fault met while reading the document is one the parser meets too
// (both checked where every text is parsed: skipping never refuses what parses, and a text
// the reader refused with a lexer fault never parses). The JSON target parses every text.
inline std::string check(std::string_view text, bool parse_every_text = true) {
  auto from_text = parse_project_document(text);
  if (!from_text && !ends_with_position(from_text.error()))
    return "text error without a position: " + from_text.error();
  const bool syntax_fault = !from_text && is_syntax_fault(from_text.error());
  std::expected<qj::Value, std::string> value = std::unexpected(std::string());
  if (parse_every_text) {
    value = qj::parse(text);
    if (value && !skips_as_json(text)) return "skipping refused a text that parses";
    if (value && syntax_fault)
      return "a text that parses was refused as malformed: " + from_text.error();
  } else if (from_text || (!syntax_fault && skips_as_json(text))) {
    value = qj::parse(text);
  }
  std::optional<QuorvaneProject> from_value;
  if (value) {
    auto r = parse_project_document(*value);
    if (r) from_value = std::move(*r);
  }
  if (from_text && !from_value) return "the value form refused what the text form read";
  if (from_text && !(*from_text == *from_value)) return "text and value read different records";
  const QuorvaneProject* p = from_text ? &*from_text : from_value ? &*from_value : nullptr;
  if (!p) return {};

  // Whether the document holds a number that is not finite is asked only when a check fails:
  // such a document need not read back equal, and then nothing after that is checked.
  auto indented = serialize_project_document(*p, JsonLayout::indented);
  if (!indented) {
    if (!holds_non_finite_number(*p) ||
        !indented.error().starts_with("Project holds a number that is not finite at "))
      return "indented write failed: " + indented.error();
    return {};
  }
  auto back = parse_project_document(*indented);
  if (!back) return "indented text does not read back: " + back.error();
  // null stands for the number: not equal, but it opens
  QuorvaneProject written = *p;
  clear_render_local_output(written.items);
  if (!(*back == written)) {
    if (holds_non_finite_number(*p)) return {};
    return "indented text reads back a different record";
  }
  auto again = serialize_project_document(*back, JsonLayout::indented);
  if (!again || *again != *indented) {
    if (holds_non_finite_number(*p)) return {};
    return "indented text is not written again byte for byte";
  }
  // The compact text holds the indented text's tokens, so it reads back as the indented text
  // did: equal.
  auto compact = serialize_project_document(*p, JsonLayout::compact);
  if (!compact || !same_without_layout(*compact, *indented)) {
    if (holds_non_finite_number(*p)) return {};
    return "compact text is not the indented text without its layout";
  }
  return {};
}

}  // namespace manifest_oracle
