/*
 * Sends the Canvas Output's state and session events and brings the telemetry of the current
 * session up to date on request. A flush collects what has finished, takes a snapshot under the
 * main lock, and then waits either for the native presenter or for the page's acknowledgement. The
 * page's route goes through one pending-request slot in the shared state, guarded by its own lock
 * and told apart by request id. Waits run on the blocking pool after the locks are released.
 */
#include "realtime_output/flush.h"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <optional>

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
  // An older activation publishes nothing, so the page is not told about a session on behalf of a
  // generation that has been replaced.
  if (!core->open || core->activation_generation != generation) return;
  emit_realtime_output_presentation_session(framework, core->telemetry.presentation_session);
}

NativeDrainMarker native_drain_marker(const RealtimeOutputCore& core) {
  const auto& t = core.telemetry;
  if (!t.last_accepted_sequence) return {};
  // An accepted frame keeps its stamp until its completion or a presentation through it has
  // been collected.
  const uint64_t last = *t.last_accepted_sequence;
  // Only the stamp of the last accepted frame decides. With 7 accepted last, stamps for 6 and 7
  // give a wait for 7, while a lone stamp for 6 gives nothing to wait for.
  bool pending = std::any_of(t.accept_stamps.begin(), t.accept_stamps.end(),
                             [&](const auto& stamp) { return stamp.first == last; });
  if (pending) return {NativeDrainMarker::Kind::sequence, last};
  return {NativeDrainMarker::Kind::nothing_to_wait_for, 0};
}

std::string presentation_flush_request_json(uint64_t request_id, uint64_t session,
                                            std::optional<uint64_t> accepted_sequence) {
  // Doubled braces print as single ones, and a missing sequence becomes a bare null: request 3 of
  // session 12 gives {"requestId":3,"session":12,"acceptedSequence":null}.
  return fmt::format(R"({{"requestId":{},"session":{},"acceptedSequence":{}}})", request_id,
                     session, accepted_sequence ? fmt::format("{}", *accepted_sequence) : "null");
}

namespace {

// The flush of a host whose page paints: a pending request the page acknowledges. A request
// still pending from an earlier flush is failed first; one that was not answered in time is
// withdrawn, so a late acknowledgement answers false.
std::expected<void, std::string> flush_through_page(RealtimeOutputState& state, uint64_t session,
                                                    std::optional<uint64_t> accepted) {
  // Shared because the closure on the blocking pool needs its own hold on the receiver.
  auto receiver = std::make_shared<ReplyReceiver>();
  uint64_t request_id = 0;
  {
    auto flush = state.lock_flush();
    if (flush->has_value()) {
      (*flush)->reply.set_value(std::unexpected(std::string(kFlushFailedText)));
      flush->reset();
    }
    // The load and the store are two steps; the flush lock held here keeps two flushes from taking
    // the same id.
    request_id = next_generation(state.flush_requests.load());
    state.flush_requests.store(request_id);
    PendingFlush pending{request_id, session, {}, {}};
    *receiver = listen_to(pending.reply, pending.listener);
    *flush = std::move(pending);
  }
  auto withdraw = [&state, request_id] {
    auto flush = state.lock_flush();
    // The id is compared because a later flush may have put its own request in the slot, which
    // must not be removed.
    if (flush->has_value() && (*flush)->request_id == request_id) flush->reset();
  };
  auto lifecycle = state.lifecycle();
  // Emitted after the slot is filled and its lock released, so an acknowledgement that comes at
  // once finds its request.
  if (!lifecycle || !lifecycle->emit_presentation_flush(request_id, session, accepted)) {
    withdraw();
    return std::unexpected(std::string(kFlushFailedText));
  }
  auto answered = shell::run_blocking<void>(
      kTelemetryDrainPanickedText, [receiver]() -> std::expected<void, std::string> {
        if (receiver->reply.wait_for(kFlushWaitLimit) != std::future_status::ready) {
          return std::unexpected(std::string(kFlushTimedOutText));
        }
        return receiver->reply.get();
      });
  // Covers a timeout as well as a failed answer; if the slot is already empty or holds another
  // request, nothing happens.
  if (!answered) withdraw();
  return answered;
}

}  // namespace

std::string flushed_session_json(const FlushedSession& flushed) {
  return fmt::format(R"({{"session":{},"drained":{}}})", flushed.session, flushed.drained);
}

std::expected<FlushedSession, std::string> flush_realtime_output_presentation_metrics(
    RealtimeOutputState& state, std::string_view caller) {
  if (caller != "main") return std::unexpected(canvas_output_window_refused(caller));
  // Collected before the snapshot, so frames that have already finished do not cause a needless
  // wait.
  collect_realtime_output_telemetry(state);

  bool enabled = false;
  bool ready = false;
  uint64_t session = 0;
  uint64_t activation = 0;
  NativeDrainMarker marker;
  {
    // The values are copied under one lock so that they describe the same moment, and the lock is
    // gone before any waiting starts.
    auto core = state.lock_main();
    enabled = core->open;
    ready = core->ready;
    session = core->telemetry.presentation_session;
    activation = core->activation_generation;
    marker = native_drain_marker(*core);
  }
  // With the output off there is nothing to wait for, so the flush succeeds at once.
  if (!enabled) return FlushedSession{realtime_output_presentation_session(state), true};
  if (!ready) return std::unexpected(std::string(kChildNotReadyText));

  auto presenter = native_presenter_for(state, activation);
  // The page is asked even when the marker has nothing to wait for; only a session without an
  // accepted frame skips the request.
  if (!presenter && state.page_presents.load()) {
    if (marker.kind == NativeDrainMarker::Kind::no_drain) {
      return FlushedSession{realtime_output_presentation_session(state), true};
    }
    std::optional<uint64_t> accepted;
    {
      auto core = state.lock_main();
      // Read again here, so the page is asked for the newest accepted frame, which may be later
      // than the one in the marker.
      accepted = core->telemetry.last_accepted_sequence;
    }
    if (auto flushed = flush_through_page(state, session, accepted); !flushed) {
      return std::unexpected(std::move(flushed.error()));
    }
    return FlushedSession{session, true};
  }
  if (!presenter) return std::unexpected(std::string(kPresenterNotReadyText));

  switch (marker.kind) {
    case NativeDrainMarker::Kind::no_drain:
      return FlushedSession{realtime_output_presentation_session(state), true};
    case NativeDrainMarker::Kind::sequence: {
      // The closure holds its own share of the presenter, which keeps it alive during the wait
      // even if the state lets go of it.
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
  // The wait only establishes that the frame is through; this second collection moves its result
  // into the telemetry before the answer goes out.
  collect_realtime_output_telemetry(state);
  return FlushedSession{session, true};
}

void register_realtime_output_flush_command(shell::Dispatcher& dispatcher,
                                            std::shared_ptr<RealtimeOutputState> state) {
  (void)dispatcher.register_command(
      "flush_realtime_output_presentation_metrics",
      [state = std::move(state)](shell::CommandCall& call) -> shell::CommandResult {
        // The window label decides access: a caller other than "main" is refused before any
        // telemetry is touched.
        auto flushed = flush_realtime_output_presentation_metrics(*state, call.window_label());
        if (!flushed) return std::unexpected(std::move(flushed.error()));
        return shell::Answer::from_json_text(flushed_session_json(*flushed));
      });
}

}  // namespace quorvane::realtime_output
