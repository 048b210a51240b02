/*
 * Appends OSC fields to a byte vector and assembles them into messages and bundles. The message
 * builders write address, type tag and argument in that order, and the bundle builder wraps
 * finished packets, which may themselves be bundles. Padding is counted from the start of the
 * packet, so a string has to begin on a four-byte boundary.
 */
#pragma once
// Builders of OSC packets for tests and benchmarks.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quorvane::control_input::testing {

using Packet = std::vector<std::uint8_t>;

inline void put_string(Packet& p, std::string_view s) {
  p.insert(p.end(), s.begin(), s.end());
  p.push_back(0);
  while (p.size() % 4 != 0) p.push_back(0);
}

inline void put_be32(Packet& p, std::uint32_t v) {
  p.push_back(static_cast<std::uint8_t>(v >> 24));
  p.push_back(static_cast<std::uint8_t>(v >> 16));
  p.push_back(static_cast<std::uint8_t>(v >> 8));
  p.push_back(static_cast<std::uint8_t>(v));
}

inline Packet osc_int(std::string_view address, std::int32_t value) {
  Packet p;
  put_string(p, address);
  put_string(p, ",i");
  put_be32(p, static_cast<std::uint32_t>(value));
  return p;
}

inline Packet osc_float(std::string_view address, float value) {
  Packet p;
  put_string(p, address);
  put_string(p, ",f");
  std::uint32_t bits;
  // Copies the float's bit pattern; a cast would turn 0.25 into 0.
  std::memcpy(&bits, &value, 4);
  put_be32(p, bits);
  return p;
}

inline Packet osc_bundle(const std::vector<Packet>& elements, std::uint64_t time_tag = 1) {
  Packet p;
  put_string(p, "#bundle");
  put_be32(p, static_cast<std::uint32_t>(time_tag >> 32));
  put_be32(p, static_cast<std::uint32_t>(time_tag));
  for (const auto& e : elements) {
    put_be32(p, static_cast<std::uint32_t>(e.size()));
    p.insert(p.end(), e.begin(), e.end());
  }
  return p;
}

}  // namespace quorvane::control_input::testing
