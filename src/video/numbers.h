#pragma once
// Number and text readers shared by the probe runs: decimal numbers as ffprobe prints them,
// the lossy UTF-8 reading of a child's output, FFmpeg's report of an output it could not
// finish, and the shortest round-trip text of a double.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::video {

// An unsigned decimal number with an optional leading "+"; none for an empty text, a sign
// alone, "-", other characters or a value above `max`.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max);

// A decimal floating-point number (optional sign, exponent, "inf", "infinity", "nan" in any
// case); none when the whole text does not read.
std::optional<double> parse_decimal_double(std::string_view text);

// ASCII white space removed at both ends.
std::string_view trim_ascii(std::string_view text);

// The text as UTF-8, malformed sequences replaced by U+FFFD.
std::string utf8_lossy(std::string text);

// The text with Unicode white space removed at both ends, after the lossy reading.
std::string trimmed_output_text(std::string text);

// FFmpeg can end with status 0 although it could not write the end of its output file (on a
// full disk its muxers do); its error line then says so. The reason, the system's error text
// at the end of that line, from the first line of `output` that begins with the error (after
// the "[name @ address] " of the component that logs it, if any); none when no line does. The
// lines that echo the input and output names may hold the same words inside a file name and
// do not count.
std::optional<std::string> ffmpeg_output_write_failure(std::string_view output);

// Shortest decimal text that reads back as the same double, never with an exponent, and
// without a trailing ".0".
std::string shortest_decimal(double value);

}  // namespace quorvane::video
