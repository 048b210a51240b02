/*
 * Converts between UTF-8 and code points, and trims and case-maps text. One strict decoder serves
 * the validity check, the lossy conversion and the trimming; it answers length 0 for malformed
 * input, and its caller decides what that means: reject the text, substitute U+FFFD and move on
 * one byte, or stop trimming. Case mapping tries the hand-written one-to-many mappings first, then
 * asks the C library through a locale object that both directions share.
 */
#include "base/unicode_text.h"

#include <locale.h>

#include <cstdint>
#include <cwctype>

namespace quorvane::base {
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
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // counts as malformed and is not read past that end.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // `min` rejects overlong forms: C0 AF decodes to 0x2F, below the 0x80 that a two-byte form must
  // reach.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// The one-to-many upper-case mappings (unconditional ones of the Unicode special casing).
struct MultiMapping {
  char32_t from;
  // Unused places hold 0, which `multi` skips.
  char32_t to[3];
};
constexpr MultiMapping kUpperSpecial[] = {
    {0x00DF, {'S', 'S', 0}},
    {0x0149, {0x02BC, 'N', 0}},
    {0x01F0, {'J', 0x030C, 0}},
    {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}},
    {0x0587, {0x0535, 0x0552, 0}},
    {0x1E96, {'H', 0x0331, 0}},
    {0x1E97, {'T', 0x0308, 0}},
    {0x1E98, {'W', 0x030A, 0}},
    {0x1E99, {'Y', 0x030A, 0}},
    {0x1E9A, {'A', 0x02BE, 0}},
    {0xFB00, {'F', 'F', 0}},
    {0xFB01, {'F', 'I', 0}},
    {0xFB02, {'F', 'L', 0}},
    {0xFB03, {'F', 'F', 'I'}},
    {0xFB04, {'F', 'F', 'L'}},
    {0xFB05, {'S', 'T', 0}},
    {0xFB06, {'S', 'T', 0}},
};

std::u32string multi(const MultiMapping& m) {
  std::u32string out;
  for (char32_t c : m.to) {
    if (c != 0) out.push_back(c);
  }
  return out;
}

locale_t utf8_ctype() {
  // Made on the first call and kept from then on. If the C library cannot supply the locale this
  // is 0, and characters without a special mapping come back unchanged.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool is_scalar(char32_t c) {
  return c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  return is_space(c);
}

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    const size_t n = decode(text, i, cp);
    if (n == 0) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so a good character after a broken sequence survives: E2 82 41
      // gives U+FFFD, U+FFFD, 'A'.
      ++i;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (!is_scalar(c)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
      // U+20AC splits into 0x2, 0x02 and 0x2C, written as E2 82 AC.
      out.push_back(static_cast<char>(0xe0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

std::u32string to_upper_full(char32_t c) {
  // The table goes first because `towupper_l` can answer only one character.
  for (const auto& m : kUpperSpecial) {
    if (m.from == c) return multi(m);
  }
  const locale_t loc = utf8_ctype();
  if (loc == static_cast<locale_t>(0) || !is_scalar(c)) return std::u32string(1, c);
  return std::u32string(1, static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)));
}

std::u32string to_lower_full(char32_t c) {
  if (c == 0x0130) return U"i\u0307";
  const locale_t loc = utf8_ctype();
  if (loc == static_cast<locale_t>(0) || !is_scalar(c)) return std::u32string(1, c);
  return std::u32string(1, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)));
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t n = decode(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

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
    // The length must cover the whole step back, which stops at stray continuation bytes: for a
    // final 20 80, `start` lands on the space, but `n` is 1 and not 2, so both bytes stay.
    if (n != end - start || !is_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quorvane::base
