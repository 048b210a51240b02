/*
 * Draws tokens from getrandom and compares them without stopping at the first difference.
 */
#include "host/session_tokens.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quorvane::host {

std::expected<std::string, std::string> random_token() {
  std::uint8_t raw[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so reading resumes
  // at raw + got.
  while (got < sizeof raw) {
    const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("cannot read random bytes: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (const auto b : raw) {
    // High nibble first: 0xA7 becomes "a7".
    token += hex[b >> 4];
    token += hex[b & 0xF];
  }
  return token;
}

bool tokens_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // Volatile, so that the compiler cannot end the loop once a difference is found.
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = diff | static_cast<std::uint8_t>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace quorvane::host
