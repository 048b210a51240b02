#pragma once
// The MD5 digest of a text in 32 lower-case hexadecimal digits, and the file time in
// nanoseconds, as the audio cache keys use them.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::audio {

std::string md5_lower_hex(std::string_view text);

// A file time (seconds and nanoseconds since 1970-01-01T00:00:00Z) as nanoseconds in decimal,
// without padding; 0 for a time before 1970. The value may exceed 64 bits.
std::string file_time_nanos_text(std::int64_t secs, std::int64_t nanos);

}  // namespace quorvane::audio
