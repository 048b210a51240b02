/*
 * Decodes UTF-8 one character at a time; the validity check and the trimming both rest on that one
 * decoder, whose zero length ends either loop.
 */
#include "utils/unicode_text.h"

#include <cstdint>

namespace quorvane::utils {
namespace {

// Decodes one character at `i`; returns its length (0 when malformed).
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  size_t n;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xe0) == 0xc0) {
    n = 2, cp = c & 0x1f, min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    n = 3, cp = c & 0x0f, min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // The length is checked before the continuation bytes are read, so a character cut off by the
  // end of the text counts as malformed.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // A form longer than needed falls below min: the bytes C0 80 give 0, under 0x80, and are
  // refused.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t n = decode(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The result points into the caller's buffer and must not outlive it.
std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    size_t n = decode(text, begin, cp);
    if (n == 0 || !is_space(cp)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xc0) == 0x80) --start;
    char32_t cp;
    size_t n = decode(text, start, cp);
    // The length must match the step back exactly, so stray continuation bytes end the trimming.
    if (n != end - start || !is_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quorvane::utils
