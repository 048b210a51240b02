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

void put_header(uint8_t* out, const RealtimeOutputLatestFrame& frame, uint8_t kind) {
  put_le(out, frame.width, 4);
  put_le(out + 4, frame.height, 4);
  out[8] = frame.color_space;
  put_le(out + 9, frame.sequence, 8);
  out[17] = kind;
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
  put_header(out.data(), frame, kInlineFrameKind);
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

std::vector<uint8_t> shared_slot_answer(const RealtimeOutputLatestFrame& frame, uint8_t slot) {
  std::vector<uint8_t> out(kSharedSlotAnswerBytes);
  put_header(out.data(), frame, kSharedSlotFrameKind);
  out[kHeaderBytes] = slot;
  return out;
}

// The transport bound to `identity`, or none (also when the binding's lock is poisoned).
std::shared_ptr<SharedFrameTransport> bound_transport(SharedFrameTransportSlot& slot,
                                                      const FrameIdentity& identity) {
  auto binding = slot.lock();
  if (!binding) return nullptr;
  const auto& bound = **binding;
  if (!bound || !bound->matches(identity)) return nullptr;
  return bound->transport;
}

}  // namespace

std::string canvas_output_command_refused(std::string_view window) {
  return wrong_window(window, "use this canvas output command");
}

bool SharedFrameTransportBinding::matches(const FrameIdentity& identity) const {
  return transport && activation_generation == identity.activation_generation &&
         document_generation == identity.document_generation &&
         transport_nonce == identity.transport_nonce;
}

SharedFrameTransportSlot& canvas_output_shared_frame_transport() {
  static SharedFrameTransportSlot slot;
  return slot;
}

std::expected<std::vector<uint8_t>, std::string> take_realtime_output_frame(
    RealtimeOutputState& state, std::string_view window, const FrameIdentity& identity,
    uint64_t after_sequence, bool shared_frame_transport, SharedFrameTransportSlot& transport) {
  if (window != kCanvasOutputWindow) return std::unexpected(canvas_output_command_refused(window));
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
  // The pixels are copied into a shared buffer with no lock of the record held; the identity
  // is checked again before the answer names the buffer. A frame the buffers cannot take goes
  // inline: the page takes again only when a newer frame is announced, so a frame held back
  // here would leave it showing the old picture.
  std::optional<uint8_t> slot;
  if (shared_frame_transport) {
    if (auto shared = bound_transport(transport, identity)) slot = shared->write(*taken);
  }
  auto core = state.lock_main();
  if (!state.live.load() || !identity_current(*core, identity)) return std::vector<uint8_t>{};
  if (slot) {
    // The frame stays until the next take, which delivers it again to a page that could not
    // read the buffer (its afterSequence is still older).
    std::vector<uint8_t> answer = shared_slot_answer(*taken, *slot);
    core->retained_shared_frame = std::move(taken);
    return answer;
  }
  return inline_answer(std::move(*taken));
}

std::expected<bool, std::string> disable_windows_realtime_output_transport(
    RealtimeOutputState& state, std::string_view window, const FrameIdentity& identity,
    SharedFrameTransportSlot& transport) {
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
  auto shared = bound_transport(transport, identity);
  if (!shared) return false;
  // The web view runs the reset with no lock held.
  if (auto reset = shared->reset(); !reset) {
    return std::unexpected("with_webview(reset exact realtime output transport): " +
                           reset.error());
  }
  // The reset transport leaves the slot while it still carries exactly this identity, so no
  // later take writes into its closed buffers; one bound meanwhile for a new nonce stays.
  if (auto binding = transport.lock(); binding && **binding && (**binding)->matches(identity)) {
    (*binding)->reset();
  }
  return true;
}

}  // namespace quorvane::realtime_output
