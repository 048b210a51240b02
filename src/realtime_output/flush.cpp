#include "realtime_output/flush.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include "logging/log.h"
#include "realtime_output/lifecycle_acks.h"
#include "realtime_output/native_scheduling.h"
#include "shell/blocking_pool.h"

namespace quorvane::realtime_output {

void emit_realtime_output_state(shell::ShellFramework& framework, bool enabled) {
  auto emitted = framework.emit(kRealtimeOutputStateEvent, enabled ? "true" : "false", "main");
  if (!emitted) {
    QV_DEBUG(kLogTarget, "could not emit realtime output lifecycle state",
             {"error", emitted.error()}, {"enabled", enabled});
  }
}

void emit_realtime_output_presentation_session(shell::ShellFramework& framework,
                                               uint64_t session) {
  auto emitted = framework.emit(kPresentationSessionEvent, fmt::format("{}", session),
                                kCanvasOutputWindow);
  if (!emitted) {
    QV_DEBUG(kLogTarget, "could not publish realtime output presentation telemetry session",
             {"error", emitted.error()}, {"session", session});
  }
}

void publish_realtime_output_presentation_session(RealtimeOutputState& state,
                                                  uint64_t generation,
                                                  shell::ShellFramework& framework) {
  auto core = state.lock_main();
  if (!core->open || core->activation_generation != generation) return;
  emit_realtime_output_presentation_session(framework, core->telemetry.presentation_session);
}

NativeDrainMarker native_drain_marker(const RealtimeOutputCore& core) {
  const auto& t = core.telemetry;
  if (!t.last_accepted_sequence) return {};
  // An accepted frame keeps its stamp until its completion or a presentation through it has
  // been collected.
  const uint64_t last = *t.last_accepted_sequence;
  bool pending = std::any_of(t.accept_stamps.begin(), t.accept_stamps.end(),
                             [&](const auto& stamp) { return stamp.first == last; });
  if (pending) return {NativeDrainMarker::Kind::sequence, last};
  return {NativeDrainMarker::Kind::nothing_to_wait_for, 0};
}

std::string flushed_session_json(const FlushedSession& flushed) {
  return fmt::format(R"({{"session":{},"drained":{}}})", flushed.session, flushed.drained);
}

std::expected<FlushedSession, std::string> flush_realtime_output_presentation_metrics(
    RealtimeOutputState& state, std::string_view caller) {
  if (caller != "main") return std::unexpected(canvas_output_window_refused(caller));
  collect_realtime_output_telemetry(state);

  bool enabled = false;
  bool ready = false;
  uint64_t session = 0;
  uint64_t activation = 0;
  NativeDrainMarker marker;
  {
    auto core = state.lock_main();
    enabled = core->open;
    ready = core->ready;
    session = core->telemetry.presentation_session;
    activation = core->activation_generation;
    marker = native_drain_marker(*core);
  }
  if (!enabled) return FlushedSession{realtime_output_presentation_session(state), true};
  if (!ready) return std::unexpected(std::string(kChildNotReadyText));

  auto presenter = native_presenter_for(state, activation);
  if (!presenter) return std::unexpected(std::string(kPresenterNotReadyText));

  switch (marker.kind) {
    case NativeDrainMarker::Kind::no_drain:
      return FlushedSession{realtime_output_presentation_session(state), true};
    case NativeDrainMarker::Kind::sequence: {
      auto waited = shell::run_blocking<void>(
          kTelemetryDrainPanickedText,
          [presenter, activation, sequence = marker.sequence]() {
            return presenter->wait(activation, activation, sequence,
                                   std::chrono::duration_cast<Clock::duration>(kFlushWaitLimit));
          });
      if (!waited) return std::unexpected(std::move(waited.error()));
      break;
    }
    case NativeDrainMarker::Kind::nothing_to_wait_for:
      break;
  }
  collect_realtime_output_telemetry(state);
  return FlushedSession{session, true};
}

void register_realtime_output_flush_command(shell::Dispatcher& dispatcher,
                                            std::shared_ptr<RealtimeOutputState> state) {
  (void)dispatcher.register_command(
      "flush_realtime_output_presentation_metrics",
      [state = std::move(state)](shell::CommandCall& call) -> shell::CommandResult {
        auto flushed = flush_realtime_output_presentation_metrics(*state, call.window_label());
        if (!flushed) return std::unexpected(std::move(flushed.error()));
        return shell::Answer::from_json_text(flushed_session_json(*flushed));
      });
}

}  // namespace quorvane::realtime_output
