#include "commands/project/small_parsers.h"

#include <vector>

#include "base/unicode_text.h"

namespace quorvane::commands::project {

namespace {

// The character at `i` and its length in bytes; a malformed byte is one character that is
// not white space.
std::pair<char32_t, size_t> next_char(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  char32_t c = 0;
  if (b < 0x80) return {b, 1};
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    c = b & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  if (i + len > s.size()) return {0xFFFD, 1};
  for (size_t k = 1; k < len; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (cb & 0x3F);
  }
  // An overlong form, a surrogate or a value past U+10FFFF is malformed too (an overlong
  // form of a space must not split a word).
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return {0xFFFD, 1};
  return {c, len};
}

// The first `count` words of `line`.
std::vector<std::string_view> words(std::string_view line, size_t count) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < line.size() && out.size() < count;) {
    auto [c, len] = next_char(line, i);
    const bool space = base::is_unicode_whitespace(c);
    if (space && start != std::string_view::npos) {
      out.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos && out.size() < count) out.push_back(line.substr(start));
  return out;
}

}  // namespace

std::optional<std::string> parse_encoder_list_line(std::string_view line) {
  const auto w = words(line, 2);
  if (w.size() < 2 || w[0].size() != 6) return std::nullopt;
  const std::string_view name = w[1];
  if ((name.size() >= 3 && name.starts_with("---")) || name.starts_with("=")) return std::nullopt;
  return std::string(name);
}

std::expected<SupportTicketKind, std::string> parse_support_category(const json::Value& value) {
  return json::from_value<SupportTicketKind>(value);
}

}  // namespace quorvane::commands::project
