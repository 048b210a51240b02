#include "realtime_output/frame_take.h"

#include <cstring>

namespace quorvane::realtime_output {

namespace {

constexpr size_t kHeaderBytes = 18;

void put_le(uint8_t* out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string wrong_window(std::string_view window, std::string_view action) {
  return "window " + std::string(window) + " is not allowed to " + std::string(action);
}

bool identity_current(const RealtimeOutputCore& core, const FrameIdentity& identity) {
  return core.open && core.activation_generation == identity.activation_generation &&
         core.document_generation && *core.document_generation == identity.document_generation &&
         core.transport_nonce && *core.transport_nonce == identity.transport_nonce;
}

// The inline answer: the render response header with the frame's sequence, then the pixels.
std::vector<uint8_t> inline_answer(RealtimeOutputLatestFrame frame) {
  if (auto* response = std::get_if<InlineResponse>(&frame.payload)) {
    std::vector<uint8_t> bytes = std::move(response->bytes);
    if (bytes.size() < kHeaderBytes) return {};  // not a response; answered as no frame
    put_le(bytes.data() + 9, frame.sequence, 8);
    return bytes;
  }
  const auto& pixels = std::get<RgbaBytes>(frame.payload).bytes;
  std::vector<uint8_t> out(kHeaderBytes + pixels.size());
  put_le(out.data(), frame.width, 4);
  put_le(out.data() + 4, frame.height, 4);
  out[8] = frame.color_space;
  put_le(out.data() + 9, frame.sequence, 8);
  out[17] = 0;
  std::memcpy(out.data() + kHeaderBytes, pixels.data(), pixels.size());
  return out;
}

// Takes the newest waiting frame past `after`; older ones are dropped.
std::optional<RealtimeOutputLatestFrame> take_after(std::optional<RealtimeOutputLatestFrame>& slot,
                                                    uint64_t after) {
  std::optional<RealtimeOutputLatestFrame> taken = std::exchange(slot, std::nullopt);
  if (taken && taken->sequence <= after) taken.reset();
  return taken;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> take_realtime_output_frame(
    RealtimeOutputState& state, std::string_view window, const FrameIdentity& identity,
    uint64_t after_sequence, bool shared_frame_transport) {
  if (window != kCanvasOutputWindow) {
    return std::unexpected(wrong_window(window, "use this canvas output command"));
  }
  if (auto valid = validate_document_generation(identity.document_generation); !valid) {
    return std::unexpected(valid.error());
  }
  if (auto valid = validate_transport_nonce(identity.transport_nonce); !valid) {
    return std::unexpected(valid.error());
  }
  auto take_guard = state.lock_take_guard();
  std::optional<RealtimeOutputLatestFrame> taken;
  {
    auto core = state.lock_main();
    if (!state.live.load() || !identity_current(*core, identity)) return std::vector<uint8_t>{};
    taken = take_after(core->retained_shared_frame, after_sequence);
    if (!taken) taken = take_after(core->latest_frame, after_sequence);
    if (!taken) return std::vector<uint8_t>{};
  }
  // No shared buffers exist here: a shared take writes nowhere and falls back to the inline
  // answer, so nothing is retained and the second phase only re-checks the identity.
  (void)shared_frame_transport;
  auto core = state.lock_main();
  if (!state.live.load() || !identity_current(*core, identity)) return std::vector<uint8_t>{};
  return inline_answer(std::move(*taken));
}

std::expected<bool, std::string> disable_windows_realtime_output_transport(
    RealtimeOutputState& state, std::string_view window, const FrameIdentity& identity) {
  if (window != kCanvasOutputWindow) {
    return std::unexpected(wrong_window(window, "disable Canvas Output transport"));
  }
  if (!validate_transport_nonce(identity.transport_nonce)) return false;
  {
    auto core = state.lock_main();
    if (!core->open || core->activation_generation != identity.activation_generation ||
        core->document_generation != identity.document_generation) {
      return false;
    }
  }
  // No shared transport is ever active here, so none has this identity to reset.
  return false;
}

}  // namespace quorvane::realtime_output
