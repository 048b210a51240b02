#pragma once
// UTF-8 checks, Unicode white-space trimming and letter-case mapping for texts read from
// files, the environment and effect parameters. White space is every character with the
// Unicode White_Space property.

#include <string>
#include <string_view>

namespace quorvane::base {

// The byte order mark some Windows tools write at the start of a UTF-8 file: the encoding's
// signature, not text.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// `text` without one leading byte order mark.
constexpr std::string_view without_utf8_byte_order_mark(std::string_view text) {
  return text.starts_with(kUtf8ByteOrderMark) ? text.substr(kUtf8ByteOrderMark.size()) : text;
}

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without leading and trailing Unicode white space. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// True for a character with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// The characters of UTF-8 `text`; a malformed byte reads as U+FFFD.
std::u32string decode_utf8_lossy(std::string_view text);
// UTF-8 of `text` (values that are not Unicode scalar values are written as U+FFFD).
std::string encode_utf8(std::u32string_view text);

// Upper- and lower-case forms of one character: the C library's simple mappings of the
// C.UTF-8 locale, plus the unconditional one-to-many mappings of the common ligatures and
// letters (U+00DF becomes "SS", U+FB01 "FI", U+0130 lowered becomes "i" + U+0307). No
// language-specific rules.
std::u32string to_upper_full(char32_t c);
std::u32string to_lower_full(char32_t c);

}  // namespace quorvane::base
