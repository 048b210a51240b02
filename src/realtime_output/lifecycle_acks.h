#pragma once

// The Canvas Output page's two acknowledgements (readiness of an activation, the result of a
// telemetry flush), the failures that answer the same waiting parties, and the record's
// place among the program's managed states.
//
// A readiness waiter and a pending flush each carry a one-shot reply and a listener token:
// the waiting side keeps the token of its `ReplyReceiver` while it waits and drops it when it
// gives up, so an acknowledgement can tell whether its reply was heard.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "realtime_output/realtime_output_state.h"
#include "shell/dispatcher.h"
#include "shell/startup.h"

namespace quorvane::realtime_output {

// Its slot among the managed states: right before the live performance clock's.
inline constexpr std::size_t kRealtimeOutputStateSlot = 15;
static_assert(shell::kManagedStateTypes[kRealtimeOutputStateSlot] ==
              "realtime_output::RealtimeOutputState");

inline constexpr std::string_view kReadinessGenerationChangedText =
    "Canvas Output readiness generation changed";
inline constexpr std::string_view kFlushFailedText = "Canvas Output telemetry flush failed";
// A flush acknowledgement's error text keeps at most this many characters.
inline constexpr std::size_t kFlushErrorMaxCharacters = 512;

struct ReplyReceiver {
  std::future<ReplyResult> reply;
  std::shared_ptr<void> listening;
};

// Ties a receiver to `reply`; `listener` expires once the receiver is dropped.
ReplyReceiver listen_to(OneShotReply& reply, std::weak_ptr<void>& listener);

// The caller holds the main lock (`core`). Under the readiness lock: a present waiter is told
// "Canvas Output readiness generation changed" and dropped; the next activation counter
// value becomes the activation and readiness generation and a new waiter for it is stored.
// The receiver the activation command waits on.
ReplyReceiver arm_readiness_waiter(RealtimeOutputState& state, RealtimeOutputCore& core);

// When readiness generation `generation` is current: not ready, and its waiter (if it waits
// for `generation`) is told `text`. A generation that moved on changes nothing.
void fail_realtime_output_readiness(RealtimeOutputState& state, uint64_t generation,
                                    std::string_view text);

// A pending flush is told `text` as its error; nothing happens when none is pending.
void fail_presentation_flush(RealtimeOutputState& state, std::string_view text);

// "window LABEL is not allowed to use this canvas output command", the label as it stands.
std::string canvas_output_window_refused(std::string_view label);

// The page acknowledges that it shows the activation. True when it matches the current one
// (again true when it was already ready); false for any other identity, when no presenter
// serves the activation, or when the waiting command has given up.
std::expected<bool, std::string> acknowledge_realtime_output_readiness(
    RealtimeOutputState& state, const shell::RealtimeOutputReadiness& ack);

// The page answers a pending flush of the current session. True when the reply reached a
// listening waiter; false while nothing (or another request) is pending.
std::expected<bool, std::string> acknowledge_realtime_output_presentation_flush(
    RealtimeOutputState& state, const shell::RealtimeOutputFlushResult& ack);

// The first `max_characters` characters of `text`; a cut never falls inside a UTF-8 sequence.
std::string first_characters(std::string_view text, std::size_t max_characters);

// The process's one record.
std::shared_ptr<RealtimeOutputState> managed_realtime_output_state();

// Registers `state` in its managed-state slot.
void install_realtime_output_state(shell::StartupConfig& config,
                                   std::shared_ptr<RealtimeOutputState> state);

// Answers the two page acknowledgements from `state`.
void install_realtime_output_acknowledgements(shell::InlineServices& services,
                                              std::shared_ptr<RealtimeOutputState> state);

}  // namespace quorvane::realtime_output
