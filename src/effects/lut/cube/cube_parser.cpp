/*
 * Turns `.cube` text into a checked `CubeLut` in one pass over its lines, stopping at the first
 * fault it meets. `load_cube_lut` opens, measures and reads the file, checks its encoding, drops a
 * byte order mark and hands the text to `parse_cube_lut`. Size headers may come before, between or
 * after the rows, so rows are counted while they are collected and again at the end. The helpers
 * cut tokens as views into that text without copying it.
 */
#include "effects/lut/cube/cube_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/path_nul.h"
#include "base/unicode_text.h"

namespace quorvane::effects::lut {
namespace {

using Error = LutParseError;

// Length of the Unicode white-space character at the start of `s`, or 0.
size_t white_space_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c < 0x80) return 0;
  // Bytes past the end read as 0, which matches none of the tests below, so a sequence cut short
  // is not taken for white space.
  auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;
  if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && at(1) == 0x80) {
    const auto d = at(2);
    // These are U+2000 to U+200A, U+2028, U+2029 and U+202F.
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
  }
  if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Splits off the first white-space-separated token; `rest` starts at the separator.
std::string_view next_token(std::string_view& s) {
  while (size_t n = white_space_length(s)) s.remove_prefix(n);
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Printable ASCII is never white space; only the other bytes need the full test.
    if ((c <= ' ' || c >= 0x80) && white_space_length(s.substr(i)) != 0) break;
  }
  // Empty only when nothing but white space was left, which is how `read_row` sees the end of a
  // line.
  auto token = s.substr(0, i);
  s.remove_prefix(i);
  return token;
}

// Changes only a to z, so keywords match in either letter case whatever the locale, and the bytes
// of UTF-8 sequences stay as they are.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A decimal unsigned 32-bit integer with an optional "+"; the error is the reader's text.
std::expected<uint32_t, std::string> parse_u32(std::string_view s) {
  if (s.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  if (s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty()) return std::unexpected(std::string("invalid digit found in string"));
  }
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so `value` is at most 4294967295 before the next multiplication and
    // the 64-bit sum can't wrap, however long the token is.
    if (value > UINT32_MAX) {
      return std::unexpected(std::string("number too large to fit in target type"));
    }
  }
  return static_cast<uint32_t>(value);
}

// A decimal float token: none when it is no number at all.
std::optional<float> parse_float_token(std::string_view token) {
  std::string_view body = token;
  // `from_chars` takes no leading plus, so it comes off here. Without the test of the next
  // character "+-1" would then be read as -1.
  if (!body.empty() && body[0] == '+') {
    body.remove_prefix(1);
    if (body.empty() || body[0] == '-' || body[0] == '+') return std::nullopt;
  }
  // Hexadecimal forms are no decimal numbers.
  if (body.find_first_of("xXpP") != std::string_view::npos) {
    auto lower = upper_ascii(body);
    if (lower.find("INF") == std::string::npos) return std::nullopt;
  }
  float value = 0.0f;
  auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // The whole token must be used up: "1.5abc" stops at the "a" and counts as no number.
  if (ptr != body.data() + body.size()) return std::nullopt;
  // Out of range covers both too large and too small and leaves `value` unset, so the token is
  // read again as a double to tell them apart: "1e-60" becomes 0 and "1e60" infinity.
  if (ec == std::errc::result_out_of_range) {
    double wide = 0.0;
    auto r =
        std::from_chars(body.data(), body.data() + body.size(), wide, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      // Out of double range too: overflow unless the exponent is negative.
      auto e = body.find_first_of("eE");
      const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
      return tiny ? 0.0f : HUGE_VALF;
    }
    // Beyond the largest finite float the cast below would be undefined. The infinity returned
    // instead is refused by `read_row`.
    if (std::fabs(wide) > 3.4028234663852886e38) return HUGE_VALF;
    return static_cast<float>(wide);
  }
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// Up to three floats from the tokens of `line`; the error is the row reader's reason.
std::expected<CubeRow, std::string> read_row(std::string_view line) {
  CubeRow row{};
  size_t count = 0;
  std::string_view rest = line;
  while (count < 3) {
    auto token = next_token(rest);
    if (token.empty()) break;
    auto value = parse_float_token(token);
    // A token that is no number is passed over, not refused. That lets a whole "DOMAIN_MIN 0 0 0"
    // line be read with its keyword still in front, but it also makes "0.1 x 0.2 0.3" a valid row.
    // Anything after the third float is not looked at.
    if (!value) continue;
    // `from_chars` also accepts "inf" and "nan", so these arrive here as values and fail the row
    // at once.
    if (!std::isfinite(*value)) {
      return std::unexpected("non-finite value `" + std::string(token) + "`");
    }
    row[count++] = *value;
  }
  if (count < 3) return std::unexpected("expected three floats, found " + std::to_string(count));
  return row;
}

// Copies the line, because `text` is a view into a buffer that `load_cube_lut` drops when it
// returns.
Error malformed(Error::Kind kind, uint64_t line, std::string_view text, std::string reason) {
  Error e;
  e.kind = kind;
  e.line = line;
  e.line_text = std::string(text);
  e.reason = std::move(reason);
  return e;
}

Error simple(Error::Kind kind) {
  Error e;
  e.kind = kind;
  return e;
}

Error out_of_range(uint64_t size, uint64_t minimum, uint64_t maximum) {
  Error e;
  e.kind = Error::Kind::size_out_of_range;
  e.value = size;
  e.minimum = minimum;
  e.maximum = maximum;
  return e;
}

Error row_count(Error::Kind kind, uint64_t expected, uint64_t found) {
  Error e;
  e.kind = kind;
  e.value = expected;
  e.found = found;
  return e;
}

}  // namespace

std::string LutParseError::to_string() const {
  switch (kind) {
    case Kind::io:
      return "Couldn't read LUT file: " + message;
    case Kind::missing_size:
      return "LUT file is missing a LUT_1D_SIZE or LUT_3D_SIZE header.";
    case Kind::both_sizes:
      return "LUT file declares both LUT_1D_SIZE and LUT_3D_SIZE \u2014 only one is allowed.";
    case Kind::size_out_of_range:
      return "LUT size " + std::to_string(value) + " is out of the supported range (" +
             std::to_string(minimum) + " to " + std::to_string(maximum) + ").";
    case Kind::malformed_data_row:
      return "LUT data row at line " + std::to_string(line) + " is malformed: " + reason + " (" +
             line_text + ")";
    case Kind::malformed_header:
      return "LUT header at line " + std::to_string(line) + " is malformed: " + reason + " (" +
             line_text + ")";
    case Kind::too_few_rows:
      return "LUT file ended early \u2014 expected " + std::to_string(value) +
             " data rows, found " + std::to_string(found) + ".";
    // The parser may stop at the first surplus row without counting the rest, hence "at least".
    case Kind::too_many_rows:
      return "LUT file has more data rows than its size header allows \u2014 expected " +
             std::to_string(value) + ", found at least " + std::to_string(found) + ".";
  }
  // The switch has no default, so a compiler can warn about a new kind without a text; such a kind
  // would give an empty message.
  return {};
}

std::expected<CubeLut, LutParseError> parse_cube_lut(std::string_view text) {
  CubeLut lut;
  std::optional<uint32_t> size_1d;
  std::optional<uint32_t> size_3d;
  bool reserved = false;
  uint64_t line_number = 0;
  // The last DOMAIN_MIN or DOMAIN_MAX line, named when the two domains contradict each other.
  uint64_t domain_line_number = 0;
  std::string_view domain_line;

  // Nothing until a size header has been seen. If both kinds were seen, the 3-D size sets the row
  // limit until the end of the text, where having both is refused.
  auto expected_rows = [&]() -> std::optional<uint64_t> {
    if (size_3d) return uint64_t{*size_3d} * *size_3d * *size_3d;
    if (size_1d) return uint64_t{*size_1d};
    return std::nullopt;
  };

  size_t pos = 0;
  while (pos < text.size()) {
    // The last line needs no line end: `pos` then moves to the end of the text and the loop stops
    // after this line.
    size_t end = text.find('\n', pos);
    std::string_view raw =
        end == std::string_view::npos ? text.substr(pos) : text.substr(pos, end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // Counted before blank lines and comments are skipped, so the number in an error is the line's
    // place in the text.
    ++line_number;

    const std::string_view line = base::trim_unicode_whitespace(raw);
    if (line.empty() || line[0] == '#') continue;

    std::string_view rest = line;
    const std::string_view token = next_token(rest);
    const std::string keyword = upper_ascii(token);

    if (keyword == "TITLE") {
      std::string_view value = base::trim_unicode_whitespace(rest);
      // The length test keeps a lone quote, which is both front and back, from being cut twice.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // An empty title clears one set by an earlier TITLE line.
      if (value.empty()) {
        lut.title.reset();
      } else {
        lut.title = std::string(value);
      }
      continue;
    }
    if (keyword == "LUT_1D_SIZE" || keyword == "LUT_3D_SIZE") {
      const bool three_d = keyword == "LUT_3D_SIZE";
      // The whole rest of the line must be the number: "LUT_3D_SIZE 33 33" is a malformed header,
      // since the space between is no digit.
      auto value = parse_u32(base::trim_unicode_whitespace(rest));
      if (!value) {
        return std::unexpected(
            malformed(Error::Kind::malformed_header, line_number, line,
                      "expected an integer after `" + std::string(token) + "`: " + value.error()));
      }
      const uint32_t maximum = three_d ? 65 : 65536;
      // Refused before the size is used for anything, which holds a cube to 65 * 65 * 65 = 274625
      // rows. A repeated header simply replaces the earlier size.
      if (*value < 2 || *value > maximum) return std::unexpected(out_of_range(*value, 2, maximum));
      (three_d ? size_3d : size_1d) = *value;
      continue;
    }
    if (keyword == "DOMAIN_MIN" || keyword == "DOMAIN_MAX") {
      auto row = read_row(line);
      if (!row) {
        return std::unexpected(
            malformed(Error::Kind::malformed_data_row, line_number, line, row.error()));
      }
      (keyword == "DOMAIN_MIN" ? lut.domainMin : lut.domainMax) = *row;
      domain_line_number = line_number;
      domain_line = line;
      continue;
    }

    // Every line without a known keyword is taken for a row, so an unknown header with fewer than
    // three floats ends the parse as a malformed row.
    auto row = read_row(line);
    if (!row) {
      return std::unexpected(
          malformed(Error::Kind::malformed_data_row, line_number, line, row.error()));
    }
    if (auto expected = expected_rows()) {
      // Stops at the first surplus row: with LUT_1D_SIZE 2 the third row finds two stored and
      // reports three found. Rows ahead of any size header are not limited here.
      if (lut.data.size() >= *expected) {
        return std::unexpected(
            row_count(Error::Kind::too_many_rows, *expected, lut.data.size() + 1));
      }
      if (!reserved) {
        // Room for the rows the rest of the text can still hold (a row takes at least
        // "0 0 0" and its line end), so a short text naming a large size allocates little.
        const uint64_t room = lut.data.size() + 1 + (text.size() - pos + 1) / 6;
        // With LUT_3D_SIZE 65, no row stored yet and 60 bytes left after this line, `room` is 0 +
        // 1 + 61 / 6 = 11 rows instead of 274625.
        lut.data.reserve(std::min(*expected, room));
        reserved = true;
      }
    }
    lut.data.push_back(*row);
  }

  if (size_1d && size_3d) return std::unexpected(simple(Error::Kind::both_sizes));
  if (size_3d) {
    lut.kind = CubeLutKind::three_d;
    lut.size = *size_3d;
  } else if (size_1d) {
    lut.kind = CubeLutKind::one_d;
    lut.size = *size_1d;
  } else {
    return std::unexpected(simple(Error::Kind::missing_size));
  }
  const uint64_t expected = *expected_rows();
  if (lut.data.size() < expected) {
    return std::unexpected(row_count(Error::Kind::too_few_rows, expected, lut.data.size()));
  }
  // Reached only when a size header followed the rows, since otherwise the loop has already
  // stopped. Here the number found is exact.
  if (lut.data.size() > expected) {
    return std::unexpected(row_count(Error::Kind::too_many_rows, expected, lut.data.size()));
  }
  // Either domain may come first, so they are compared once both are known. An inverted
  // domain would map every channel through a negative span.
  for (size_t c = 0; c < 3; ++c) {
    // Equal bounds pass, so the span of a channel may be zero.
    if (lut.domainMin[c] > lut.domainMax[c]) {
      return std::unexpected(malformed(Error::Kind::malformed_header, domain_line_number,
                                       domain_line, "DOMAIN_MIN is greater than DOMAIN_MAX"));
    }
  }
  return lut;
}

namespace {

Error io_error(const std::filesystem::path& path, std::string_view reason) {
  Error e;
  e.kind = Error::Kind::io;
  e.message = path.string() + ": " + std::string(reason);
  return e;
}

}  // namespace

std::expected<CubeLut, LutParseError> load_cube_lut(const std::filesystem::path& path) {
  // A name with a NUL byte names no file; opening it would read the shorter name before it.
  if (base::path_holds_nul(path.native())) {
    return std::unexpected(io_error(path, std::strerror(EINVAL)));
  }
  // O_NONBLOCK keeps the open itself from waiting on a FIFO that has no writer, before its type
  // can be checked below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(io_error(path, std::strerror(errno)));
  // Closes the descriptor on every return below. An error text is built before the destructor
  // runs, so `close` can't change the `errno` it reports.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // Only a regular file is read: a FIFO or a device could block or never end.
  struct stat st {};
  // Asked of the descriptor, not the path, so the type and size belong to the very file that is
  // read.
  if (::fstat(fd, &st) != 0) return std::unexpected(io_error(path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(io_error(path, "not a regular file"));
  if (static_cast<uint64_t>(st.st_size) > kMaxCubeFileBytes) {
    return std::unexpected(io_error(path, "file is too large (" + std::to_string(st.st_size) +
                                              " bytes, at most " +
                                              std::to_string(kMaxCubeFileBytes) + ")"));
  }

  std::string text;
  text.resize(static_cast<size_t>(st.st_size));
  size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      // The file may have grown since it was measured; read on up to the cap.
      if (text.size() >= kMaxCubeFileBytes + 1) break;
      // Grows even when the file kept its size, because only a read that returns 0 shows the end.
      // The cap lies one byte past the limit, so a file of exactly the limit can be told from a
      // longer one.
      text.resize(std::min<uint64_t>(kMaxCubeFileBytes + 1, text.size() + 65536));
    }
    const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n < 0) {
      // A signal came before any byte was read, so nothing is lost by asking again.
      if (errno == EINTR) continue;
      return std::unexpected(io_error(path, std::strerror(errno)));
    }
    // The buffer has room at each read, so 0 can only mean the end of the file.
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  // Cuts off the unread tail, whose zero bytes would otherwise be parsed as text.
  text.resize(filled);
  if (filled > kMaxCubeFileBytes) {
    return std::unexpected(io_error(
        path, "file is too large (more than " + std::to_string(kMaxCubeFileBytes) + " bytes)"));
  }
  // `parse_cube_lut` makes no such check itself, so a caller that passes text directly must see to
  // the encoding.
  if (!base::is_valid_utf8(text)) {
    return std::unexpected(io_error(path, "stream did not contain valid UTF-8"));
  }
  // A mark left in place would stick to the first token and hide a keyword there.
  return parse_cube_lut(base::without_utf8_byte_order_mark(text));
}

}  // namespace quorvane::effects::lut
