#pragma once

// The Canvas Output's two events and the telemetry flush of the main window.
//
// "quorvane:realtime-output-state" tells "main" whether the Canvas Output is on;
// "quorvane:realtime-output-presentation-session" tells "realtime-output" which presentation
// session its frames and telemetry belong to. Emitting never fails its caller: an error is
// logged at debug level and dropped.
//
// The flush brings the telemetry of the current session up to date: it collects the native
// presenter's finished frames and, when the session's last accepted frame has not completed
// yet, waits on the blocking pool (1.5 s at most, no lock held) until the presenter has
// presented it. On a host whose page paints the frames there is no presenter to wait for:
// the flush asks the page (the event "quorvane:realtime-output-presentation-flush") to pull
// and report everything up to the session's last accepted frame and waits (1.5 s at most)
// for the page's acknowledgement. It never changes the Canvas Output's state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "realtime_output/realtime_output_state.h"
#include "shell/app_exit.h"
#include "shell/dispatcher.h"

namespace quorvane::realtime_output {

inline constexpr std::string_view kRealtimeOutputStateEvent = "quorvane:realtime-output-state";
inline constexpr std::string_view kPresentationSessionEvent =
    "quorvane:realtime-output-presentation-session";
inline constexpr std::string_view kPresentationFlushEvent =
    "quorvane:realtime-output-presentation-flush";
inline constexpr std::string_view kFlushTimedOutText =
    "Canvas Output telemetry flush timed out after 1500 ms";
inline constexpr std::string_view kChildNotReadyText = "Canvas Output child is not ready";
inline constexpr std::string_view kTelemetryDrainPanickedText =
    "Canvas Output native telemetry drain panicked: ";
inline constexpr std::chrono::nanoseconds kFlushWaitLimit =
    std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

// Emits the state event to "main".
void emit_realtime_output_state(shell::ShellFramework& framework, bool enabled);
// Emits the session event to "realtime-output".
void emit_realtime_output_presentation_session(shell::ShellFramework& framework,
                                               uint64_t session);
// When the Canvas Output is enabled with activation `generation`, emits the current session
// while the main lock is held (a concurrent activation start cannot replace it before it is
// out); otherwise nothing.
void publish_realtime_output_presentation_session(RealtimeOutputState& state,
                                                  uint64_t generation,
                                                  shell::ShellFramework& framework);

// What the session still waits for from the native presenter: none (no frame was accepted
// in this session), a sequence that has not completed yet, or nothing (every accepted frame
// has completed).
struct NativeDrainMarker {
  enum class Kind { no_drain, sequence, nothing_to_wait_for };
  Kind kind = Kind::no_drain;
  uint64_t sequence = 0;
};
// The caller holds the main lock.
NativeDrainMarker native_drain_marker(const RealtimeOutputCore& core);

// The page's flush request: {"requestId":N,"session":N,"acceptedSequence":N|null}.
std::string presentation_flush_request_json(uint64_t request_id, uint64_t session,
                                            std::optional<uint64_t> accepted_sequence);

struct FlushedSession {
  uint64_t session = 0;
  bool drained = true;
};
// {"session":N,"drained":true}
std::string flushed_session_json(const FlushedSession& flushed);

// The body of `flush_realtime_output_presentation_metrics` for the window `caller`. Blocks
// while the presenter is waited for; run it off the dispatcher's invoke thread.
std::expected<FlushedSession, std::string> flush_realtime_output_presentation_metrics(
    RealtimeOutputState& state, std::string_view caller);

// Registers `flush_realtime_output_presentation_metrics` (it runs on the dispatcher's async
// runtime) answering from `state`.
void register_realtime_output_flush_command(shell::Dispatcher& dispatcher,
                                            std::shared_ptr<RealtimeOutputState> state);

}  // namespace quorvane::realtime_output
