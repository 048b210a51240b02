#pragma once

// The pull of Canvas Output frames by its page and the reset of its shared transport.
//
// A frame goes through the page's shared-frame transport when the page asks for it and that
// transport is bound to the page's exact identity (activation generation, document generation,
// transport nonce); otherwise it is answered inline. Web views on this platform have no shared
// buffers, so nothing binds the transport here: a take asking for it answers inline and the
// transport reset answers false. The binding stays, so the shared answer keeps its layout.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable.h"
#include "realtime_output/realtime_output_state.h"

namespace quorvane::realtime_output {

inline constexpr uint8_t kInlineFrameKind = 0;
inline constexpr uint8_t kSharedSlotFrameKind = 2;
// The shared answer: the render response header, then the slot byte.
inline constexpr size_t kSharedSlotAnswerBytes = 19;

struct FrameIdentity {
  uint64_t activation_generation = 0;
  std::string_view document_generation;
  uint64_t transport_nonce = 0;
};

// "window LABEL is not allowed to use this canvas output command" (the label as it stands).
std::string canvas_output_command_refused(std::string_view window);

// The page side of a shared-frame transport.
class SharedFrameTransport {
public:
  virtual ~SharedFrameTransport() = default;
  // Copies the frame's pixels into a free shared buffer and answers its slot; none when no
  // buffer is free.
  virtual std::optional<uint8_t> write(const RealtimeOutputLatestFrame& frame) = 0;
  // Resets the transport in the page's web view; the framework's error text when it cannot.
  virtual std::expected<void, std::string> reset() = 0;
};

struct SharedFrameTransportBinding {
  uint64_t activation_generation = 0;
  std::string document_generation;
  uint64_t transport_nonce = 0;
  std::shared_ptr<SharedFrameTransport> transport;

  bool matches(const FrameIdentity& identity) const;
};

// The Canvas Output page's transport binding, behind a lock of its own (taken after the main
// lock, never around it). Empty on this platform.
using SharedFrameTransportSlot = base::Poisonable<std::optional<SharedFrameTransportBinding>>;
SharedFrameTransportSlot& canvas_output_shared_frame_transport();

// Empty: no frame; otherwise the render response header (the sequence in its 64-bit field)
// with the RGBA8 pixels, or with the shared slot byte.
std::expected<std::vector<uint8_t>, std::string> take_realtime_output_frame(
    RealtimeOutputState& state, std::string_view window, const FrameIdentity& identity,
    uint64_t after_sequence, bool shared_frame_transport,
    SharedFrameTransportSlot& transport = canvas_output_shared_frame_transport());

// True when the transport bound to exactly `identity` was reset; false when the nonce is out
// of range, the activation or document differs, nothing (or something else) is bound, or the
// binding's lock is poisoned.
std::expected<bool, std::string> disable_windows_realtime_output_transport(
    RealtimeOutputState& state, std::string_view window, const FrameIdentity& identity,
    SharedFrameTransportSlot& transport = canvas_output_shared_frame_transport());

}  // namespace quorvane::realtime_output
