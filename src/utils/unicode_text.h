#pragma once
// UTF-8 checks and Unicode white-space trimming for texts read from files and the
// environment. White space is every character with the Unicode White_Space property.

#include <string_view>

namespace quorvane::utils {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without leading and trailing Unicode white space. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quorvane::utils
