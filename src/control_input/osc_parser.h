#pragma once
// The OSC subset that drives the editor: plain messages and bundles with the time tag
// "immediately" (at most four levels deep, at most 512 bundle elements), each message
// addressed to a transport action ("/quorvane/transport/play" and its siblings, integer 1
// only) or to a named control ("/quorvane/controls/<id>", id of 1 to 128 characters from
// A-Z a-z 0-9 - _), each with exactly one int32 or float32 argument. A datagram yields all
// of its messages (at most 128, in document order, bundles flattened depth-first) or none:
// the first rejection ends the parse with its reason.
//
// The parser is pure; it reads the caller's buffer and copies only accepted addresses.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::control_input {

struct OscControlMessage {
  std::string address;
  double value = 0.0;
};

inline constexpr std::size_t kMaxOscMessages = 128;
inline constexpr std::size_t kMaxOscBundleElements = 512;
inline constexpr std::size_t kMaxOscBundleDepth = 3;  // depths 0..3
inline constexpr std::size_t kMaxOscControlIdLength = 128;
inline constexpr std::string_view kOscTransportPrefix = "/quorvane/transport/";
inline constexpr std::string_view kOscControlsPrefix = "/quorvane/controls/";

std::expected<std::vector<OscControlMessage>, std::string> parse_osc_control_packet(
    std::span<const std::uint8_t> datagram);

}  // namespace quorvane::control_input
