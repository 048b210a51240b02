/*
 * Formats 64-bit values as lower-case hexadecimal in a 17-byte buffer, enough for sixteen digits
 * and the closing NUL.
 */
#include "base/sip_hasher.h"

#include <cstdio>

namespace quorvane::base {

std::string hex_key(uint64_t value) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
  return buf;
}

std::string hex_key16(uint64_t value) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

}  // namespace quorvane::base
