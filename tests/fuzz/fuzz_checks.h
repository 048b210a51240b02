// Small helpers the fuzz targets share: a broken rule ends the run with the rule's text.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz_checks {

// Stops the run (libFuzzer keeps the input) when `holds` is false.
inline void require(bool holds, std::string_view rule) {
  if (holds) return;
  std::fprintf(stderr, "broken rule: %.*s\n", static_cast<int>(rule.size()), rule.data());
  std::abort();
}

// True when `e` ends with " at line L column C" (the text readers' failures).
inline bool ends_with_position(std::string_view e) {
  const size_t at = e.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  std::string_view rest = e.substr(at + 9);
  size_t i = 0;
  while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
  if (i == 0 || rest.substr(i, 8) != " column ") return false;
  rest = rest.substr(i + 8);
  if (rest.empty()) return false;
  for (char c : rest)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace fuzz_checks
