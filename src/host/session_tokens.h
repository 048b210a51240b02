// Secrets of the hosts: 256-bit random tokens in hex, compared in constant time.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvane::host {

// 64 hex digits of 256 bits from the kernel's random source.
std::expected<std::string, std::string> random_token();

// Equality that takes the same time for every pair of equal-length inputs.
bool tokens_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace quorvane::host
