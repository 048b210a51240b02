/*
 * Opens and closes activations of the output window by changing the shared record under its main
 * lock, then carries out the effects that must happen outside that lock. A start fills the record
 * and hands back a generation number; closing and retiring both go through the same reset and then
 * use that number to retire the matching presenter. Events and window calls go through the
 * installed effects, whose window and event hosts may be absent.
 */
#include "realtime_output/activation.h"

#include <thread>

#include "logging/log.h"
#include "realtime_output/flush.h"
#include "realtime_output/native_scheduling.h"
#include "realtime_output/telemetry.h"
#include "shell/blocking_pool.h"

namespace quorvane::realtime_output {

namespace {

// How often a switch-on that waits for the closing window looks at the flags again.
constexpr auto kClosingRecheck = std::chrono::milliseconds(100);
// The payload is just the frame's sequence number in decimal; the page fetches the frame itself.
constexpr std::string_view kRealtimeOutputFrameEvent = "quorvane:realtime-output-frame";

// The activation's identity and frames go; the telemetry keeps its session.
void clear_activation(RealtimeOutputCore& core) {
  core.document_generation.reset();
  core.transport_nonce.reset();
  core.latest_frame.reset();
  core.retained_shared_frame.reset();
  core.staged_frames.clear();
  reset_telemetry_for_activation(core.telemetry, core.native_presentation_sequence);
}

}  // namespace

std::expected<ActivationStart, std::string> start_realtime_output_activation(
    RealtimeOutputState& state) {
  auto core = state.lock_main();
  // The refusals come before any change, so a refused start leaves the record and the running
  // activation as they were.
  if (state.shutting_down.load()) return std::unexpected(std::string(kShutdownRefusedText));
  if (state.native_window_closing.load()) return std::unexpected(std::string(kStillClosingText));
  if (core->open) return std::unexpected(std::string(kAlreadyActiveText));
  begin_presentation_session(*core, core->native_presentation_sequence);
  // A flush still pending belongs to the session just replaced, so its waiter is answered now
  // instead of being left waiting.
  fail_presentation_flush(state, kSessionChangedText);
  core->open = true;
  core->ready = false;
  clear_activation(*core);
  ActivationStart start;
  // Arming takes the new generation, so it must precede the copy below. The other way round, a
  // start that moves from 7 to 8 would report 7, and retiring by that number would match nothing.
  start.readiness = arm_readiness_waiter(state, *core);
  start.generation = core->activation_generation;
  *state.lock_power_guard() = true;
  state.live.store(true);
  return start;
}

bool reset_realtime_output(RealtimeOutputState& state, RealtimeOutputCore& core) {
  // The virtual camera stops here; the accept path offers it nothing while the activation is
  // closed.
  if (core.camera) core.camera->stop();
  const bool was_open = core.open;
  core.open = false;
  core.ready = false;
  clear_activation(core);
  {
    // The inner block releases the readiness lock before the flush is failed, as the lock order
    // allows just one of the two at a time. Removing the answered waiter keeps a second reset from
    // answering it again.
    auto slot = state.lock_readiness();
    if (slot->waiter) {
      slot->waiter->reply.set_value(std::unexpected(std::string(kClosedBeforeReadyText)));
      slot->waiter.reset();
    }
  }
  fail_presentation_flush(state, kClosedBeforeDrainedText);
  *state.lock_power_guard() = false;
  state.live.store(false);
  return was_open;
}

void CanvasOutputWindowLifecycle::retire_activation_effects(uint64_t generation) {
  if (retire_native_presenter(state_, generation)) {
    retire_native_presenters_task(owner_.lock(), effects_.post_blocking);
  }
  // `window_exists` is false when there is no window host, which also guards the dereference.
  if (window_exists()) schedule_transport_reset(*effects_.windows, canvas_output_shared_transport());
}

bool CanvasOutputWindowLifecycle::close_realtime_output() {
  // Cleared before waiting for the main lock, so that readers of `live` see the close even while
  // another thread holds that lock.
  state_.live.store(false);
  uint64_t generation = 0;
  bool was_open = false;
  {
    auto core = state_.lock_main();
    // Copied under the same lock as the reset: if activation 5 starts once the lock is released,
    // the presenter retired below is still that of 4.
    generation = core->activation_generation;
    was_open = reset_realtime_output(state_, *core);
  }
  retire_activation_effects(generation);
  return was_open;
}

bool CanvasOutputWindowLifecycle::retire_realtime_output_activation(uint64_t generation) {
  {
    auto core = state_.lock_main();
    // A late request for generation 4 while 5 is open changes nothing. Check and reset share one
    // lock, so no other start can slip between them.
    if (!core->open || core->activation_generation != generation) return false;
    reset_realtime_output(state_, *core);
  }
  retire_activation_effects(generation);
  return true;
}

void CanvasOutputWindowLifecycle::begin_canvas_output_window_close() {
  if (auto owner = owner_.lock()) {
    // The qualification is needed because the member of the same name hides the namespace
    // function.
    realtime_output::begin_canvas_output_window_close(owner, window_services());
  }
}

void CanvasOutputWindowLifecycle::emit_realtime_output_state(bool enabled) {
  if (effects_.events) realtime_output::emit_realtime_output_state(*effects_.events, enabled);
}

void CanvasOutputWindowLifecycle::emit_realtime_output_frame(uint64_t sequence) {
  if (!effects_.events) return;
  // A lost event costs nothing lasting: the page's next take finds the newest frame.
  auto emitted = effects_.events->emit(kRealtimeOutputFrameEvent, std::to_string(sequence),
                                       kCanvasOutputWindow);
  if (!emitted) {
    QV_DEBUG(kLogTarget, "could not notify realtime output window", {"error", emitted.error()},
             {"sequence", sequence});
  }
}

bool CanvasOutputWindowLifecycle::emit_presentation_flush(uint64_t request_id, uint64_t session,
                                                          std::optional<uint64_t> accepted) {
  // False means that the request was not sent; true says only that the event was emitted, not that
  // the page has drained.
  if (!effects_.events) return false;
  return effects_.events
      ->emit(kPresentationFlushEvent,
             presentation_flush_request_json(request_id, session, accepted), kCanvasOutputWindow)
      .has_value();
}

void CanvasOutputWindowLifecycle::publish_realtime_output_presentation_session(
    uint64_t generation) {
  if (effects_.events) {
    realtime_output::publish_realtime_output_presentation_session(state_, generation,
                                                                  *effects_.events);
  }
}

CanvasOutputWindowServices CanvasOutputWindowLifecycle::window_services() {
  // The record owns this life cycle and every task below holds the record.
  return CanvasOutputWindowServices{
      .window_exists = [this] { return window_exists(); },
      .destroy_window = [this]() -> std::expected<void, std::string> {
        if (!effects_.windows) return std::unexpected(std::string("no window host"));
        return effects_.windows->destroy();
      },
      .close_realtime_output = [this] { return close_realtime_output(); },
      .emit_state = [this](bool enabled) { emit_realtime_output_state(enabled); },
      .post_blocking = effects_.post_blocking,
  };
}

void wait_while_canvas_output_closes(RealtimeOutputState& state) {
  // The window's destroyed event clears the flag; the exit sets `shutting_down`.
  while (state.native_window_closing.load() && !state.shutting_down.load()) {
    // Blocks the calling thread and may notice a change up to about 100 ms late. Returning is no
    // permission to start, since the start checks both flags again under the main lock.
    std::this_thread::sleep_for(kClosingRecheck);
  }
}

std::shared_ptr<CanvasOutputWindowLifecycle> install_canvas_output_lifecycle(
    const std::shared_ptr<RealtimeOutputState>& state, CanvasOutputEffects effects) {
  // The retirement and window tasks need a callable here, so an empty one gets the default before
  // the effects are moved away.
  if (!effects.post_blocking) effects.post_blocking = shell::post_blocking;
  // The life cycle keeps only a weak pointer to the record that owns it; a shared one would form a
  // cycle and neither would be freed.
  auto lifecycle =
      std::make_shared<CanvasOutputWindowLifecycle>(state, *state, std::move(effects));
  state->set_lifecycle(lifecycle);
  return lifecycle;
}

}  // namespace quorvane::realtime_output
