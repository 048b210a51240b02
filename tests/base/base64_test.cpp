/*
 * Checks the strict base64 decoder against a small local encoder, first by round trips over many
 * lengths and then by the exact error text for malformed input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.h"

namespace quorvane::base {
namespace {

// Packs each group of three bytes into 24 bits and cuts them into four 6-bit indexes; absent bytes
// count as zero and their symbols become '='. The single byte 7 gives indexes 1 and 48, so "Bw==".
std::string encode(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

TEST(Base64Strict, RoundTripsEveryLengthAndByte) {
  for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 100u, 4096u, 10000u, 12289u}) {
    std::vector<uint8_t> bytes(size);
    // 131 is odd, so any 256 consecutive positions hold every byte value once.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    auto decoded = decode_base64_strict(encode(bytes));
    ASSERT_TRUE(decoded) << size << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes) << size;
  }
}

TEST(Base64Strict, ErrorsNameTheFirstFault) {
  // 6000 bytes encode to 8000 symbols without padding. The edits to this text keep that length, so
  // the length error cannot hide the fault under test. In "AB==" the B has index 1, which sets
  // bits that belong to no byte.
  std::string long_text = encode(std::vector<uint8_t>(6000, 0x5a));
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "Invalid input length."},
      {"ab=c", "Invalid padding."},
      {"AAAA" "AB==", "Invalid last symbol 66, offset 5."},
      {long_text.substr(0, 4000) + "-" + long_text.substr(4001), "Invalid symbol 45, offset 4000."},
      {long_text.substr(0, 12) + "=" + long_text.substr(13), "Invalid padding."},
      {long_text.substr(0, 7999) + "\n", "Invalid symbol 10, offset 7999."},
      {long_text.substr(0, 7998) + "_A", "Invalid symbol 95, offset 7998."},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = decode_base64_strict(text);
    ASSERT_FALSE(decoded) << text.size();
    EXPECT_EQ(decoded.error(), error) << text.size();
  }
}

}  // namespace
}  // namespace quorvane::base
