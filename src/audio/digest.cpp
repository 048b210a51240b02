/*
 * Hashes a text with OpenSSL and formats a file time as a decimal nanosecond count, in two
 * independent functions without shared state.
 */
#include "audio/digest.h"

#include <openssl/evp.h>

namespace quorvane::audio {

std::string md5_lower_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

std::string file_time_nanos_text(std::int64_t secs, std::int64_t nanos) {
  unsigned __int128 value = 0;
  if (secs >= 0) {
    // The product can pass 64 bits, hence the 128-bit type. Negative nanoseconds count as 0; 1
    // second and 5 nanoseconds give 1000000005.
    value = static_cast<unsigned __int128>(secs) * 1'000'000'000u +
            static_cast<unsigned __int128>(nanos < 0 ? 0 : nanos);
  }
  std::string digits;
  // Testing after the first pass makes zero come out as "0" rather than an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace quorvane::audio
