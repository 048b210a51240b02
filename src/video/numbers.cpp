/*
 * Turns text from ffprobe and FFmpeg runs into numbers and clean strings, and doubles back into
 * text. The number readers strip at most one sign, hand the rest to std::from_chars and accept
 * only when the whole text was used, so callers trim white space first. The functions share no
 * state, and bad input comes back as an empty optional.
 */
#include "video/numbers.h"

#include <charconv>
#include <cstdlib>

#include "base/unicode_text.h"

namespace quorvane::video {

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An unread tail such as the "a" of "12a" refuses the text, as does a second "+", which
  // from_chars does not take. With a `max` of 255, "256" parses but is refused here.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<double> parse_decimal_double(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, so "+-1" and "--1" stay refused.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Checked before the range error, so "1e999x" is refused while "1e999" goes on to strtod.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity and too small as (nearly) zero, as a decimal reader
    // rounds them; strtod gives those values whatever the locale.
    const std::string copy(text);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // Applying the sign last also gives "-0" and "-inf" their signed values.
  return negative ? -value : value;
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(ws);
  return text.substr(first, last - first + 1);
}

std::string utf8_lossy(std::string text) {
  if (base::is_valid_utf8(text)) return text;
  return base::encode_utf8(base::decode_utf8_lossy(text));
}

std::string trimmed_output_text(std::string text) {
  std::string valid = utf8_lossy(std::move(text));
  return std::string(base::trim_unicode_whitespace(valid));
}

std::optional<std::string> ffmpeg_output_write_failure(std::string_view output) {
  static constexpr std::string_view kMarkers[] = {"Error writing trailer of ",
                                                  "Error closing file "};
  while (!output.empty()) {
    const size_t end = output.find_first_of("\r\n");
    std::string_view line = output.substr(0, end);
    // Drops one separator at a time; a "\r\n" pair yields an empty line that matches no marker.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.starts_with('[')) {
      if (const size_t close = line.find("] "); close != std::string_view::npos) {
        line.remove_prefix(close + 2);
      }
    }
    for (std::string_view marker : kMarkers) {
      if (!line.starts_with(marker)) continue;
      const std::string_view rest = line.substr(marker.size());
      // The last ": " is taken because the file name may hold one too: "a: b.mp4: No space left on
      // device" gives "No space left on device".
      const size_t colon = rest.rfind(": ");
      return std::string(colon == std::string_view::npos ? rest : rest.substr(colon + 2));
    }
  }
  return std::nullopt;
}

std::string shortest_decimal(double value) {
  // Fixed notation of a double needs at most 327 characters, sign included, so the buffer
  // suffices.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  std::string fixed(buf, end);
  // Fixed notation of the shortest round-trip digits; drop a fraction that is all zeros.
  if (auto dot = fixed.find('.'); dot != std::string::npos) {
    // Only reached with a dot present, so the zeros of "100" stay.
    auto last = fixed.find_last_not_of('0');
    fixed.erase(last == dot ? dot : last + 1);
  }
  return fixed;
}

}  // namespace quorvane::video
