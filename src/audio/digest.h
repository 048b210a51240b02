#pragma once
// The MD5 digest of a text in 32 lower-case hexadecimal digits, as the audio cache keys use it.

#include <string>
#include <string_view>

namespace quorvane::audio {

std::string md5_lower_hex(std::string_view text);

}  // namespace quorvane::audio
