#pragma once

// The pull of Canvas Output frames by its page and the reset of its shared transport. This
// platform has no web-view shared buffers: a take asking for the shared transport answers
// inline, and the transport reset answers false.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "realtime_output/realtime_output_state.h"

namespace quorvane::realtime_output {

inline constexpr std::string_view kCanvasOutputWindow = "realtime-output";

struct FrameIdentity {
  uint64_t activation_generation = 0;
  std::string_view document_generation;
  uint64_t transport_nonce = 0;
};

// Empty: no frame; otherwise the render response header and the RGBA8 pixels.
std::expected<std::vector<uint8_t>, std::string> take_realtime_output_frame(
    RealtimeOutputState& state, std::string_view window, const FrameIdentity& identity,
    uint64_t after_sequence, bool shared_frame_transport);

std::expected<bool, std::string> disable_windows_realtime_output_transport(
    RealtimeOutputState& state, std::string_view window, const FrameIdentity& identity);

}  // namespace quorvane::realtime_output
