#pragma once
// The page's three frame commands: `native_present_frame` (a raw RGBA8 frame behind a 9-byte
// header), `native_present_render_payload` (a render command's answer passed on unchanged)
// and `present_pending_frame` (promotes a frame the stack renderer staged). The raw bodies
// carry the identity in two request headers. A frame that fails admission or that the
// mailbox refuses is dropped without an error; only malformed input fails.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "native_present/presentation.h"
#include "shell/dispatcher.h"

namespace quorvane::native_present {

inline constexpr std::string_view kSessionHeader = "x-quorvane-native-present-session";
inline constexpr std::string_view kHandoffNonceHeader = "x-quorvane-native-present-handoff-nonce";

// A positive decimal u64 (one leading "+" and leading zeros allowed), or the header's error.
std::expected<std::uint64_t, std::string> parse_positive_header(std::string_view value,
                                                                std::string_view name);

// (session, hand-off nonce) from the call's request headers, whatever its body.
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> read_native_present_headers(
    const shell::CommandCall& call);

// The headers are checked before the body: a JSON call with valid headers answers that it
// expects a raw byte body, one without them that a header is missing.
std::expected<void, std::string> native_present_frame(NativePresentation& presentation,
                                                      const shell::CommandCall& call);
std::expected<void, std::string> native_present_render_payload(NativePresentation& presentation,
                                                               const shell::CommandCall& call);

// True when the staged frame was posted.
std::expected<bool, std::string> present_pending_frame(NativePresentation& presentation,
                                                       std::uint64_t generation,
                                                       std::optional<std::uint8_t> lane,
                                                       std::uint64_t expected_session,
                                                       std::uint64_t expected_handoff_nonce);

// `present_pending_frame` with its arguments read from `call` (the framework's argument
// errors first).
std::expected<json::Value, std::string> present_pending_frame_call(NativePresentation& presentation,
                                                                  shell::CommandCall& call);

// `set_native_present_viewport`: an admitted update takes the mailbox's viewport slot when
// the mailbox admits its session; answered null either way.
std::expected<json::Value, std::string> set_native_present_viewport_call(
    NativePresentation& presentation, shell::CommandCall& call);

void register_native_present_frame_commands(shell::Dispatcher& dispatcher,
                                            NativePresentation& presentation);

}  // namespace quorvane::native_present
