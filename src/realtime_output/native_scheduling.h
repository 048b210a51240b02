#pragma once

// The accept of staged Canvas Output frames onto the native presenter and the presenter's
// completions: an accepted candidate leaves the staging queue, takes the next native
// presentation sequence, is enqueued on the presenter bound to the activation, offered to the
// virtual camera and stamped for the telemetry. A refusal is a transport failure that closes
// the window.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "realtime_output/realtime_output_state.h"

namespace quorvane::realtime_output {

inline constexpr std::string_view kLogTarget = "quorvane::realtime_output";
inline constexpr const char* kPresenterNotReadyText = "native Canvas Output presenter is not ready";
inline constexpr auto kTicketWaitLimit = std::chrono::milliseconds(1500);

// Waits, when called, until the presenter has completed its sequence (1.5 s at most).
class RealtimeOutputPresentTicket {
public:
  RealtimeOutputPresentTicket(std::shared_ptr<CanvasOutputPresenter> presenter,
                              uint64_t activation_generation, uint64_t sequence)
      : presenter_(std::move(presenter)), activation_(activation_generation), sequence_(sequence) {}
  std::expected<void, std::string> operator()() const;
  uint64_t sequence() const { return sequence_; }

private:
  std::shared_ptr<CanvasOutputPresenter> presenter_;
  uint64_t activation_;
  uint64_t sequence_;
};

struct ScheduledFrame {
  uint64_t sequence = 0;
  std::shared_ptr<RealtimeOutputPresentTicket> ticket;
};
// Scheduled, not scheduled (none), or the error text.
using ScheduleResult = std::expected<std::optional<ScheduledFrame>, std::string>;

ScheduleResult schedule_native_candidate(RealtimeOutputState& state, std::string_view candidate,
                                         bool accepted, bool producer, uint64_t owner);

// The body of the front-end command: true when the candidate was pending under the current
// activation and was settled (accepted: scheduled; refused: dropped).
bool resolve_realtime_output_frame(RealtimeOutputState* state, std::string_view candidate,
                                   bool accepted);

struct LiveProducerSchedule {
  std::shared_ptr<RealtimeOutputPresentTicket> ticket;
  uint64_t activation_generation = 0;
  uint64_t sequence = 0;
};
// None when not scheduled; the error text after the window was told to close.
std::expected<std::optional<LiveProducerSchedule>, std::string> schedule_live_producer_frame(
    RealtimeOutputState* state, uint64_t owner, std::string_view candidate);

void record_native_enqueue_failure(RealtimeOutputState& state, uint64_t generation);
void close_canvas_output_after_transport_failure(RealtimeOutputState& state, uint64_t generation,
                                                 std::string_view error, std::string_view failure);

// The presenter's completion callback: sends each record into the channel.
void deliver_native_completion(CompletionChannel& sender, NativePresentCompletion completion);
// The callback for an output presenter in Canvas Output mode.
output_presenter::PresentCompletionCallback native_completion_callback(
    std::shared_ptr<CompletionChannel> sender);

// Drains the completion channel into the telemetry.
void collect_realtime_output_telemetry(RealtimeOutputState& state);

}  // namespace quorvane::realtime_output
