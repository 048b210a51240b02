// What must hold for any bytes read as manifest.json, shared by the libFuzzer target and the
// replay test: reading never crashes; a failure from text ends with " at line L column C";
// text and JSON value agree; a document that reads writes in both layouts and reads back
// equal, and its indented text written again is byte-identical. A document holding a number
// that is not finite (a 32-bit member given 1e39) may be refused by the indented writer, and
// then only with its own message.
#pragma once

#include <string>
#include <string_view>

#include "fuzz/fuzz_checks.h"
#include "json/record.h"
#include "project/project_document.h"

namespace manifest_oracle {

using namespace quorvane::project;
namespace qj = quorvane::json;

using fuzz_checks::ends_with_position;

// An empty answer when everything held; otherwise what did not.
inline std::string check(std::string_view text) {
  auto from_text = parse_project_document(text);
  if (!from_text && !ends_with_position(from_text.error()))
    return "text error without a position: " + from_text.error();
  auto value = qj::parse(text);
  std::optional<QuorvaneProject> from_value;
  if (value) {
    auto r = parse_project_document(*value);
    if (r) from_value = std::move(*r);
  }
  if (from_text && !from_value) return "the value form refused what the text form read";
  if (from_text && !(*from_text == *from_value)) return "text and value read different records";
  const QuorvaneProject* p = from_text ? &*from_text : from_value ? &*from_value : nullptr;
  if (!p) return {};

  const bool non_finite = holds_non_finite_number(*p);
  auto indented = serialize_project_document(*p, JsonLayout::indented);
  if (!indented) {
    if (!non_finite ||
        !indented.error().starts_with("Project holds a number that is not finite at "))
      return "indented write failed: " + indented.error();
    return {};
  }
  auto back = parse_project_document(*indented);
  if (!back) return "indented text does not read back: " + back.error();
  if (non_finite) return {};  // null stands for the number: not equal, but it opens
  if (!(*back == *p)) return "indented text reads back a different record";
  auto again = serialize_project_document(*back, JsonLayout::indented);
  if (!again || *again != *indented) return "indented text is not written again byte for byte";
  auto compact = serialize_project_document(*p, JsonLayout::compact);
  auto back_compact = parse_project_document(*compact);
  if (!back_compact || !(*back_compact == *p)) return "compact text does not read back equal";
  return {};
}

}  // namespace manifest_oracle
