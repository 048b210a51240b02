/*
 * Turns the page's native-present commands into mailbox posts, working through each call in a
 * fixed order: identity, shape of the input, admission, post. Admission can raise the admitted
 * nonce, so it comes after the last check that can fail, and malformed input leaves the identity
 * untouched. The two raw-body commands copy their pixels through one helper and leave the frame's
 * epoch unset. Promoting a staged frame instead holds both identity locks from the comparison to
 * the enqueue and stamps the current epoch on the frame. The JSON wrappers at the end only read
 * arguments and translate results.
 */
#include "native_present/frame_commands.h"

#include <cstring>
#include <span>

#include <fmt/format.h>

#include "native_present/lifecycle.h"

namespace quorvane::native_present {
namespace {

// Width in bytes 0 to 3, height in 4 to 7, color space in byte 8; the pixels start at byte 9.
constexpr std::size_t kFrameHeaderSize = 9;
// The first nine bytes are laid out as in the frame header and byte 17 is the transport kind;
// bytes 9 to 16 are not read here.
constexpr std::size_t kRenderHeaderSize = 18;
// Below 2^62 pixels the byte count `pixels * 4` fits in 64 bits. At the limit it wraps: 2^31 x
// 2^31 is 2^62 pixels, whose byte count would come out as 0 and match an empty body.
constexpr std::uint64_t kDimsLimit = std::uint64_t{1} << 62;

// Little-endian, whatever the host's order or the pointer's alignment: 00 05 00 00 reads as 1280.
// The caller must have checked that four bytes are there. Each byte is widened before its shift,
// because a plain `p[3] << 24` would be done in signed int.
std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::string invalid_header(std::string_view name) {
  return fmt::format("invalid {} request header", name);
}

// Tab and 0x20 to 0x7e pass, and so does an empty value; the number parser refuses that one, and a
// tab, later with the same "invalid" text.
bool printable(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// Answers a view that owns no characters, so it is parsed while the call is still at hand.
std::expected<std::string_view, std::string> header_value(const shell::CommandCall& call,
                                                          std::string_view name) {
  const std::optional<std::string_view> value = call.header(name);
  if (!value) return std::unexpected(fmt::format("missing required {} request header", name));
  if (!printable(*value)) return std::unexpected(invalid_header(name));
  return *value;
}

// Posts a byte frame of the raw-body commands with a copy of `pixels`: no epoch, no
// attachment, no completion.
void post_bytes(NativePresentation& presentation, std::uint64_t session, std::uint64_t nonce,
                std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                std::uint8_t color_space) {
  auto mailbox = presentation.mailbox();
  // Without a mailbox the frame is dropped silently, although its nonce has already been admitted.
  if (!mailbox) return;
  // Into the buffer of the frame this one displaces, when one is pending.
  NativePresentMailbox::BytePost post = mailbox->begin_byte_post(session, pixels.size());
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!pixels.empty()) std::memcpy(post.buffer().data(), pixels.data(), pixels.size());
  NativePresentFrame frame;
  frame.session = session;
  frame.handoff_nonce = nonce;
  // The filled buffer moves into the frame first; the post, now without it, is then handed back to
  // finish the exchange.
  frame.source = std::move(post.buffer());
  frame.width = width;
  frame.height = height;
  frame.color_space = color_space;
  (void)mailbox->end_byte_post(std::move(post), std::move(frame));  // a refused frame is dropped
}

}  // namespace

// Accumulates digit by digit: "+007" gives 7, while "-5", "++5" and " 5" fail on their first
// non-digit. Zero is refused with a text of its own, since 0 means "none" for both a session and a
// nonce.
std::expected<std::uint64_t, std::string> parse_positive_header(std::string_view value,
                                                                std::string_view name) {
  // `front()` needs a non-empty value. A lone "+" would otherwise be stripped to nothing, skip the
  // loop and be reported as not positive instead of invalid.
  if (value.empty() || value == "+" || value == "-") return std::unexpected(invalid_header(name));
  if (value.front() == '+') value.remove_prefix(1);
  std::uint64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::unexpected(invalid_header(name));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit 5
    // gives exactly 2^64 - 1 and passes; a 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (result > (UINT64_MAX - digit) / 10) return std::unexpected(invalid_header(name));
    result = result * 10 + digit;
  }
  if (result == 0) return std::unexpected(fmt::format("{} request header must be positive", name));
  return result;
}

// Both headers are fetched before either is parsed, so a session of "abc" with no nonce header is
// reported as a missing nonce.
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> read_native_present_headers(
    const shell::CommandCall& call) {
  auto session = header_value(call, kSessionHeader);
  if (!session) return std::unexpected(std::move(session.error()));
  auto nonce = header_value(call, kHandoffNonceHeader);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto session_value = parse_positive_header(*session, kSessionHeader);
  if (!session_value) return std::unexpected(std::move(session_value.error()));
  auto nonce_value = parse_positive_header(*nonce, kHandoffNonceHeader);
  if (!nonce_value) return std::unexpected(std::move(nonce_value.error()));
  return std::pair{*session_value, *nonce_value};
}

// Success without a value does not mean the frame was posted: it also covers a refused admission
// and an absent mailbox.
std::expected<void, std::string> native_present_frame(NativePresentation& presentation,
                                                      const shell::CommandCall& call) {
  auto identity = read_native_present_headers(call);
  const shell::RawBody* body = call.raw_body();
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (body == nullptr) return std::unexpected("native_present_frame expects a raw byte body");
  const auto& bytes = body->bytes;
  if (bytes.size() < kFrameHeaderSize) {
    return std::unexpected(fmt::format("frame payload too short: {} bytes (need at least {})",
                                       bytes.size(), kFrameHeaderSize));
  }
  const std::uint32_t width = read_u32(bytes.data());
  const std::uint32_t height = read_u32(bytes.data() + 4);
  const std::uint8_t color_space = bytes[8];
  // Widened before the multiplication; in 32 bits 65536x65536 would wrap to 0.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels >= kDimsLimit) return std::unexpected(fmt::format("frame dims overflow: {}x{}", width, height));
  // A 0x5 frame with no pixel bytes would pass the length check below, so zero sizes are stopped
  // here.
  if (width == 0 || height == 0) {
    return std::unexpected(fmt::format("degenerate frame dims: {}x{}", width, height));
  }
  // Cannot wrap, as the body is known to hold the header. A 2x2 frame needs 9 + 16 = 25 bytes in
  // all.
  const std::uint64_t length = bytes.size() - kFrameHeaderSize;
  if (length != pixels * 4) {
    return std::unexpected(
        fmt::format("frame byte length {} != {}x{}x4 ({})", length, width, height, pixels * 4));
  }
  const auto [session, nonce] = *identity;
  if (!admit_native_present_handoff(presentation.identity, session, nonce)) return {};
  post_bytes(presentation, session, nonce, std::span(bytes).subspan(kFrameHeaderSize), width,
             height, color_space);
  return {};
}

// Checks like `native_present_frame`, except that the kind byte decides which body length is right
// and whether pixels are posted.
std::expected<void, std::string> native_present_render_payload(NativePresentation& presentation,
                                                               const shell::CommandCall& call) {
  auto identity = read_native_present_headers(call);
  const shell::RawBody* body = call.raw_body();
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (body == nullptr) {
    return std::unexpected("native_present_render_payload expects a raw byte body");
  }
  const auto& bytes = body->bytes;
  if (bytes.size() < kRenderHeaderSize) {
    return std::unexpected(fmt::format("render payload too short: {} bytes (need at least {})",
                                       bytes.size(), kRenderHeaderSize));
  }
  const std::uint32_t width = read_u32(bytes.data());
  const std::uint32_t height = read_u32(bytes.data() + 4);
  const std::uint8_t color_space = bytes[8];
  const std::uint8_t kind = bytes[17];
  const std::uint64_t pixels = std::uint64_t{width} * height;
  switch (kind) {
    // Exactly 19 bytes; the one after the header must be present but is not read here.
    case 2:
      if (bytes.size() != kRenderHeaderSize + 1) {
        return std::unexpected(
            fmt::format("shared render ack length {} != {}", bytes.size(), kRenderHeaderSize + 1));
      }
      break;
    case 3:
      if (bytes.size() != kRenderHeaderSize) {
        return std::unexpected(
            fmt::format("native render ack length {} != {}", bytes.size(), kRenderHeaderSize));
      }
      break;
    case 0:
    // Both kinds are treated alike: tightly packed pixels follow the header, so 2x2 needs 18 + 16
    // = 34 bytes.
    case 1: {
      if (pixels >= kDimsLimit) {
        return std::unexpected(fmt::format("render dims overflow: {}x{}", width, height));
      }
      const std::uint64_t length = bytes.size() - kRenderHeaderSize;
      if (length != pixels * 4) {
        return std::unexpected(fmt::format("render byte length {} != {}x{}x4 ({})", length, width,
                                           height, pixels * 4));
      }
      break;
    }
    default: return std::unexpected(fmt::format("unknown render transport flag: {}", kind));
  }
  // Stands after the switch so that it covers every known kind, including 2 and 3, which carry no
  // pixels. A wrong length is therefore reported before a zero size.
  if (width == 0 || height == 0) {
    return std::unexpected(fmt::format("degenerate render frame dims: {}x{}", width, height));
  }
  const auto [session, nonce] = *identity;
  // Kinds 2 and 3 are admitted too, so even a body without pixels can raise the admitted nonce.
  if (!admit_native_present_handoff(presentation.identity, session, nonce)) return {};
  // Kinds 2 and 3 carry no pixels: an empty byte frame, which the presenter's size check
  // refuses.
  const auto pixel_bytes = kind <= 1 ? std::span(bytes).subspan(kRenderHeaderSize)
                                     : std::span<const std::uint8_t>();
  post_bytes(presentation, session, nonce, pixel_bytes, width, height, color_space);
  return {};
}

// Only an unknown lane is an error; a stale identity, a missing entry or a refused enqueue answers
// false.
std::expected<bool, std::string> present_pending_frame(NativePresentation& presentation,
                                                       std::uint64_t generation,
                                                       std::optional<std::uint8_t> lane_arg,
                                                       std::uint64_t expected_session,
                                                       std::uint64_t expected_handoff_nonce) {
  const std::uint8_t lane = lane_arg.value_or(0);
  if (lane > 1) return std::unexpected(fmt::format("unknown native present lane: {}", lane));
  NativePresentIdentity& identity = presentation.identity;
  // Both locks stay held until the return, so the epoch checked is the epoch stamped on the frame.
  // The identity functions that lock for themselves must not be called from here, because the
  // mutex is not recursive.
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  std::shared_lock read(identity.lock);
  // An ended session leaves zeros in the identity, which a 0/0 request would otherwise match.
  // Unlike admission, a higher nonce is refused here, not adopted.
  if (expected_session == 0 || expected_handoff_nonce == 0 || expected_session != identity.session ||
      expected_handoff_nonce != identity.admitted_handoff_nonce) {
    return false;
  }
  // The queue is asked only once the identity matches, so a stale request does not touch it.
  auto entry = presentation.pending_frames.take(lane, expected_session, expected_handoff_nonce,
                                                generation);
  if (!entry || !entry->bytes || entry->token.epoch != identity.epoch) return false;
  NativePresentFrame frame;
  frame.session = expected_session;
  frame.handoff_nonce = expected_handoff_nonce;
  frame.epoch = identity.epoch;
  frame.source = std::move(*entry->bytes);
  frame.width = entry->width;
  frame.height = entry->height;
  frame.color_space = entry->color_space;
  // A value in the enqueue's answer means the frame was not posted, hence the negation.
  return !enqueue_native_frame(presentation, std::move(frame)).has_value();
}

std::expected<json::Value, std::string> present_pending_frame_call(NativePresentation& presentation,
                                                                  shell::CommandCall& call) {
  auto generation = call.arg<std::uint64_t>("generation");
  if (!generation) return std::unexpected(std::move(generation.error()));
  // Two layers: the outer result holds an argument error, the inner optional is empty when no lane
  // was given, which later becomes lane 0.
  auto lane = call.optional_arg<std::uint8_t>("lane");
  if (!lane) return std::unexpected(std::move(lane.error()));
  auto session = call.arg<std::uint64_t>("expectedSession");
  if (!session) return std::unexpected(std::move(session.error()));
  auto nonce = call.arg<std::uint64_t>("expectedHandoffNonce");
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto posted = present_pending_frame(presentation, *generation, *lane, *session, *nonce);
  if (!posted) return std::unexpected(std::move(posted.error()));
  return json::Value(*posted);
}

std::expected<json::Value, std::string> set_native_present_viewport_call(
    NativePresentation& presentation, shell::CommandCall& call) {
  auto payload = call.strict_arg<NativeViewportPayload>("payload");
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto session = call.arg<std::uint64_t>("expectedSession");
  if (!session) return std::unexpected(std::move(session.error()));
  auto nonce = call.arg<std::uint64_t>("handoffNonce");
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  // Admitting the viewport can outdate frames: with nonce 4 admitted, an update carrying 5 makes
  // later frames with 4 fail admission. This holds even if no mailbox takes the update.
  if (!admit_native_present_handoff(presentation.identity, *session, *nonce)) return json::Value();
  if (auto mailbox = presentation.mailbox()) {
    (void)mailbox->post_viewport(PendingViewport{*session, *nonce, std::move(*payload)});
  }
  return json::Value();
}

// The handlers keep a reference to `presentation`, which must outlive every call the dispatcher
// can still make.
void register_native_present_frame_commands(shell::Dispatcher& dispatcher,
                                            NativePresentation& presentation) {
  using Result = std::expected<json::Value, std::string>;
  (void)dispatcher.register_json("native_present_frame",
                                 [&presentation](shell::CommandCall& call) -> Result {
                                   auto posted = native_present_frame(presentation, call);
                                   if (!posted) return std::unexpected(std::move(posted.error()));
                                   return json::Value();
                                 });
  (void)dispatcher.register_json("native_present_render_payload",
                                 [&presentation](shell::CommandCall& call) -> Result {
                                   auto posted = native_present_render_payload(presentation, call);
                                   if (!posted) return std::unexpected(std::move(posted.error()));
                                   return json::Value();
                                 });
  (void)dispatcher.register_json("present_pending_frame", [&presentation](shell::CommandCall& call) {
    return present_pending_frame_call(presentation, call);
  });
  (void)dispatcher.register_json("get_native_present_lifecycle", [&presentation](shell::CommandCall&) -> Result {
    return json::to_value(native_present_lifecycle(presentation.identity));
  });
  (void)dispatcher.register_json(
      "set_native_present_viewport", [&presentation](shell::CommandCall& call) {
        return set_native_present_viewport_call(presentation, call);
      });
}

}  // namespace quorvane::native_present
