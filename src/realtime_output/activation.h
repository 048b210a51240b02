#pragma once

// The Canvas Output window's activations: the start of a new activation (new generations, a
// new readiness waiter, a new presentation session), the reset that drops everything an
// activation owned, the close of the current activation and the retirement of one named
// activation, with the effects beyond the record (events, the window, the retirement of the
// presenter) that the window life cycle installs at start-up.
//
// Lock order as in the record: lifecycle effects, main, then one of readiness / native
// presenter / presentation flush, then power guard. The reset runs with the main lock held;
// the presenter is retired after it, outside the main lock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "output_presenter/present_surface.h"
#include "realtime_output/lifecycle_acks.h"
#include "realtime_output/page_load.h"
#include "realtime_output/realtime_output_state.h"
#include "realtime_output/retirement.h"
#include "realtime_output/window_events.h"
#include "shell/app_exit.h"

namespace quorvane::realtime_output {

// The page of an activation, relative to the application: followed by the generation.
inline constexpr std::string_view kActivationPagePrefix =
    "realtime-output.html?activationGeneration=";

inline constexpr std::string_view kShutdownRefusedText =
    "Canvas Output cannot start during application shutdown";
inline constexpr std::string_view kStillClosingText = "Canvas Output native window is still closing";
inline constexpr std::string_view kAlreadyActiveText =
    "Canvas Output is already active or initializing";
inline constexpr std::string_view kClosedBeforeReadyText =
    "Canvas Output closed before it became ready";
inline constexpr std::string_view kClosedBeforeDrainedText =
    "Canvas Output closed before telemetry drained";
inline constexpr std::string_view kSessionChangedText =
    "Canvas Output presentation session changed";

// The window "realtime-output" as the life cycle drives it: besides what its page loads use,
// creating, showing, focusing and destroying it and the surface its native presenter draws
// on. Every call may come from any thread; errors are the host's texts.
class CanvasOutputWindows : public CanvasOutputWindowOps {
public:
  // Creates the window on `page` (application-relative, with its query), visible.
  virtual std::expected<void, std::string> create(std::string_view page) = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> focus() = 0;
  // Destroys it without a close request.
  virtual std::expected<void, std::string> destroy() = 0;
  // The surface a native presenter draws on (its client size in physical pixels), or
  // `canvas_output_window_handle`'s text.
  virtual std::expected<output_presenter::PresentSurface*, std::string> surface() = 0;
};

// What the life cycle reaches beyond the record.
struct CanvasOutputEffects {
  std::shared_ptr<CanvasOutputWindows> windows;   // none: no window exists
  std::shared_ptr<shell::ShellFramework> events;  // none: events are dropped
  PostBlocking post_blocking;                     // runs the retirement and window tasks
};

// The window life cycle of one record: installed into it with `set_lifecycle`.
class CanvasOutputWindowLifecycle final : public CanvasOutputLifecycle {
public:
  // The record owns its life cycle once installed, so `state` outlives it.
  CanvasOutputWindowLifecycle(std::weak_ptr<RealtimeOutputState> owner, RealtimeOutputState& state,
                              CanvasOutputEffects effects)
      : owner_(std::move(owner)), state_(state), effects_(std::move(effects)) {}

  RealtimeOutputState& state() { return state_; }
  CanvasOutputWindows* windows() const { return effects_.windows.get(); }
  bool window_exists() const { return effects_.windows && effects_.windows->exists(); }

  bool retire_realtime_output_activation(uint64_t generation) override;
  // The window's own close path: its presenters shut down before it is destroyed.
  void begin_canvas_output_window_close() override;
  void emit_realtime_output_state(bool enabled) override;
  void emit_realtime_output_frame(uint64_t sequence) override;
  bool emit_presentation_flush(uint64_t request_id, uint64_t session,
                               std::optional<uint64_t> accepted_sequence) override;

  // Closes the current activation: whether one was open.
  bool close_realtime_output();
  void publish_realtime_output_presentation_session(uint64_t generation);
  // What the window events and the window close use of this life cycle.
  CanvasOutputWindowServices window_services();

private:
  // After a reset: the presenter of `generation` goes to the retirement task, the window's
  // transport is reset.
  void retire_activation_effects(uint64_t generation);

  std::weak_ptr<RealtimeOutputState> owner_;
  RealtimeOutputState& state_;
  CanvasOutputEffects effects_;
};

// Returns once the closing flag is clear or the application shuts down.
void wait_while_canvas_output_closes(RealtimeOutputState& state);

// A started activation: its generation and the receiver its switch-on waits on.
struct ActivationStart {
  uint64_t generation = 0;
  ReplyReceiver readiness;
};

// Under the main lock: refuses during shutdown, while the window closes and while an
// activation is open; otherwise begins a presentation session, clears the activation's
// identity and frames, fails a pending flush and the previous readiness waiter, takes the
// next generation for both activation and readiness, arms its waiter and sets `live`.
std::expected<ActivationStart, std::string> start_realtime_output_activation(
    RealtimeOutputState& state);

// The caller holds the main lock (`core`): drops everything of the activation (identity,
// frames, the accepted-frame block of the telemetry; the session stays), tells a waiting
// readiness and a pending flush why, clears the power guard and `live`. Whether an
// activation was open.
bool reset_realtime_output(RealtimeOutputState& state, RealtimeOutputCore& core);

// Installs the window life cycle into `state`; the same object serves the commands.
std::shared_ptr<CanvasOutputWindowLifecycle> install_canvas_output_lifecycle(
    const std::shared_ptr<RealtimeOutputState>& state, CanvasOutputEffects effects);

}  // namespace quorvane::realtime_output
