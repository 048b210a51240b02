/*
 * Switches the Canvas Output on and off for the main window and answers the readiness request of
 * the page an activation opens. The two sides overlap in time: switch_on starts an activation,
 * opens the window and waits for a reply, while the page's call binds its document and nonce and
 * gets a native presenter started. They meet in the shared RealtimeOutputState, under its
 * lifecycle effects, main and retirement locks. Those locks are given up between steps, so later
 * steps compare the activation generation again before they act on an earlier result.
 */
#include "realtime_output/enable_commands.h"

#include <algorithm>
#include <future>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "realtime_output/native_scheduling.h"
#include "shell/blocking_pool.h"

namespace quorvane::realtime_output {

namespace {

using Failure = std::unexpected<std::string>;

Failure fail(std::string_view text) { return Failure(std::string(text)); }

// The window of a new activation: an open one is pointed at it, shown and focused; otherwise
// one is created on its page.
std::expected<void, std::string> open_activation_window(CanvasOutputWindows* windows,
                                                        uint64_t generation) {
  // A null host falls through to the error text below instead of being dereferenced.
  if (windows != nullptr && windows->exists()) {
    // The reload goes first, so the window that is shown already points at the new generation. The
    // first failing step ends the sequence, and switch_on then retires the activation.
    if (auto reloaded = reload_canvas_output_activation(*windows, generation); !reloaded) {
      return reloaded;
    }
    if (auto shown = windows->show(); !shown) {
      return Failure("failed to show canvas output window: " + shown.error());
    }
    if (auto focused = windows->focus(); !focused) {
      return Failure("failed to focus canvas output window: " + focused.error());
    }
    return {};
  }
  if (windows == nullptr) return fail("failed to open canvas output window: no window host");
  // The page name ends in the generation, so the activation must be started before its window can
  // be created.
  if (auto created = windows->create(fmt::format("{}{}", kActivationPagePrefix, generation));
      !created) {
    return Failure("failed to open canvas output window: " + created.error());
  }
  return {};
}

// The readiness wait's outcome: success or the failure text.
std::expected<void, std::string> wait_for_readiness(ReplyReceiver& receiver,
                                                    std::chrono::steady_clock::duration limit) {
  std::expected<void, std::string> outcome;
  if (receiver.reply.wait_for(limit) != std::future_status::ready) {
    // Rounded up to whole milliseconds: a limit of 10 s prints 10000 ms, and one of 1500
    // microseconds prints 2 ms rather than 1.
    outcome = Failure(fmt::format("Canvas Output did not become ready within {} ms",
                                  std::chrono::ceil<std::chrono::milliseconds>(limit).count()));
  } else {
    // A promise destroyed without an answer makes get throw std::future_error, which becomes an
    // ordinary failure text here.
    try {
      outcome = receiver.reply.get();
    } catch (const std::future_error&) {
      outcome = fail("Canvas Output readiness was cancelled");
    }
  }
  // From here on an acknowledgement finds nobody listening.
  receiver.listening.reset();
  return outcome;
}

// Works in three stages: start the activation and open its window under the lifecycle lock, wait
// for the page with no lock held, then take the lock again and settle the result. The reply alone
// is not enough for success, since the activation may have changed during the wait.
std::expected<bool, std::string> switch_on(CanvasOutputWindowLifecycle& lifecycle,
                                           std::chrono::steady_clock::duration readiness_timeout) {
  RealtimeOutputState& state = lifecycle.state();
  CanvasOutputWindows* windows = lifecycle.windows();
  wait_while_canvas_output_closes(state);
  ActivationStart start;
  {
    auto effects = state.lock_lifecycle_effects();
    if (realtime_output_enabled(state)) {
      // Already on with a window present: no new activation is started and no readiness is
      // awaited. The window is shown and focused, and "main" hears true again.
      if (lifecycle.window_exists()) {
        auto shown = windows->show();
        if (shown) shown = windows->focus();
        if (shown) {
          lifecycle.emit_realtime_output_state(true);
          return true;
        }
        // If the window cannot be brought up, the running activation is closed and "main" hears
        // false before the error is returned.
        lifecycle.close_realtime_output();
        lifecycle.emit_realtime_output_state(false);
        return Failure("failed to show canvas output window: " + shown.error());
      }
      // On, but its window has gone: start over.
      lifecycle.close_realtime_output();
      lifecycle.emit_realtime_output_state(false);
    }
    auto started = start_realtime_output_activation(state);
    if (!started) return Failure(std::move(started.error()));
    start = std::move(*started);
    if (auto opened = open_activation_window(windows, start.generation); !opened) {
      // False is announced only when the retirement reports that it took this generation down, so
      // a state owned by another activation is not contradicted.
      if (lifecycle.retire_realtime_output_activation(start.generation)) {
        lifecycle.emit_realtime_output_state(false);
      }
      return Failure(std::move(opened.error()));
    }
    lifecycle.publish_realtime_output_presentation_session(start.generation);
  }

  // The lifecycle lock must be free here. The page's request takes the same lock in
  // bind_activation, so holding it would keep the page from binding until the wait ran out.
  auto outcome = wait_for_readiness(start.readiness, readiness_timeout);
  auto effects = state.lock_lifecycle_effects();
  if (outcome) {
    auto core = state.lock_main();
    // Between the reply and this lock the output may have been switched off or started again. The
    // generation check catches the second case: a wait for generation 4 must not report success
    // for generation 5.
    if (core->open && core->ready && core->activation_generation == start.generation) {
      lifecycle.emit_realtime_output_state(true);
      return true;
    }
    // Nothing is emitted or closed here, because the current state no longer belongs to this call.
    return fail("Canvas Output activation was superseded before completion");
  }
  // The error text is passed on here and moved out only in the final return, so that order has to
  // stay.
  fail_realtime_output_readiness(state, start.generation, outcome.error());
  if (lifecycle.retire_realtime_output_activation(start.generation)) {
    if (lifecycle.window_exists()) lifecycle.begin_canvas_output_window_close();
    lifecycle.emit_realtime_output_state(false);
  }
  return Failure(std::move(outcome.error()));
}

// Binds the document and nonce: the readiness generation to answer.
std::expected<uint64_t, std::string> bind_activation(RealtimeOutputState& state,
                                                     const ReadinessGenerationRequest& request) {
  auto effects = state.lock_lifecycle_effects();
  // Both values are checked before the main lock is taken, and nothing is stored until the checks
  // below have passed too. A refused request leaves the earlier binding as it was.
  if (auto valid = validate_document_generation(request.document_generation); !valid) {
    return Failure(std::move(valid.error()));
  }
  if (auto valid = validate_transport_nonce(request.transport_nonce); !valid) {
    return Failure(std::move(valid.error()));
  }
  auto core = state.lock_main();
  // A readiness generation of 0 means there is no readiness to answer, so it is refused like a
  // closed output or a different activation.
  if (!core->open || core->activation_generation != request.activation_generation ||
      core->readiness_generation == 0) {
    return fail("Canvas Output is not initializing");
  }
  // The first document to bind owns the activation. The same document may ask again, for instance
  // with a higher nonce.
  if (core->document_generation && *core->document_generation != request.document_generation) {
    return fail("Canvas Output activation is already owned by another document");
  }
  // Nonces may repeat or grow but not go back: with 5 stored, 4 is refused while 5 and 6 are
  // accepted.
  if (core->transport_nonce && request.transport_nonce < *core->transport_nonce) {
    return fail("Canvas Output transport nonce was superseded");
  }
  core->document_generation = request.document_generation;
  core->transport_nonce = request.transport_nonce;
  return core->readiness_generation;
}

// Starts and installs the activation's presenter unless one serves it already.
std::expected<void, std::string> start_native_presenter(
    CanvasOutputWindowLifecycle& lifecycle, const ReadinessGenerationRequest& request,
    const CanvasOutputPresenterStarter& start) {
  RealtimeOutputState& state = lifecycle.state();
  const uint64_t generation = request.activation_generation;
  // Held until the function returns, across the blocking start and the install. A second request
  // for the same activation therefore waits here and then finds the presenter already installed.
  AsyncPermit::Held retirement = acquire_retirement_lock_blocking(state);
  if (auto retired = await_native_retirements(state); !retired) return retired;
  // Checked after the waits above, during which a shutdown or a window close may have begun.
  if (state.shutting_down.load() || state.native_window_closing.load()) {
    return fail("Canvas Output closed before native initialization");
  }
  // The lifecycle lock was released after binding, so a newer document, nonce or activation may
  // have taken over before this point.
  if (!realtime_output_transport_matches(state, generation, request.document_generation,
                                         request.transport_nonce)) {
    return fail("Canvas Output activation changed before native initialization");
  }
  if (native_presenter_for(state, generation)) return {};
  // The page paints the frames itself: nothing to start.
  if (state.page_presents.load()) return {};

  CanvasOutputWindows* windows = lifecycle.windows();
  if (windows == nullptr) return fail("Canvas Output does not expose a GTK window handle");
  auto surface = windows->surface();
  if (!surface) return Failure(std::move(surface.error()));
  const auto [width, height] = (*surface)->client_size();
  output_presenter::WindowsPresenterStartRequest start_request;
  start_request.timeout_seconds = kNativeStartTimeout.count();
  start_request.timeout_nanoseconds = 0;
  start_request.host = *surface;
  // Activation and session carry the same number; the telemetry flush likewise passes the
  // activation for both of the first two arguments of the presenter's wait.
  start_request.activation = generation;
  start_request.session = generation;
  // A window that reports 0 x 0 starts with a 1 x 1 size, so neither dimension handed over is
  // zero.
  start_request.initial_width = std::max<uint32_t>(width, 1);
  start_request.initial_height = std::max<uint32_t>(height, 1);
  start_request.editor_mode = false;
  // The starter is captured by reference and the request by copy, so the caller's starter must
  // outlive the blocking call.
  auto presenter = shell::run_blocking<std::shared_ptr<CanvasOutputPresenter>>(
      "Canvas Output native initialization panicked: ",
      [&start, start_request, completions = state.completion_sender()] {
        return start(start_request, completions);
      });
  if (!presenter) return Failure(std::move(presenter.error()));

  // Installing names the document and nonce once more because the start may take seconds. An empty
  // result means the binding was taken; otherwise the binding comes back and has to be retired
  // here.
  auto refused = install_native_presenter(state, generation, request.document_generation,
                                          request.transport_nonce,
                                          NativePresenterBinding{nullptr, *presenter, generation});
  if (!refused) return {};
  // Started too late for its activation: shut down before answering.
  state.lock_retirements()->push_back(std::move(*refused));
  (*presenter)->close();
  // The binding joined the retirement list before the close, so this wait covers it. A failed
  // retirement answers its own error instead of the text below.
  if (auto retired = await_native_retirements(state); !retired) return retired;
  return fail("Canvas Output activation changed during native initialization");
}

}  // namespace

CanvasOutputPresenterStarter gpu_canvas_output_presenter_starter() {
  return [](const output_presenter::WindowsPresenterStartRequest& request,
            std::shared_ptr<CompletionChannel> completions)
             -> std::expected<std::shared_ptr<CanvasOutputPresenter>, std::string> {
    // The completion channel moves into the callback, which is how finished frames get back to the
    // shared state.
    auto started = output_presenter::start_native_surface_presenter(
        request, native_completion_callback(std::move(completions)));
    if (!started) return Failure(started.error().text());
    return std::make_shared<OutputPresenterAdapter>(std::move(*started));
  };
}

std::expected<bool, std::string> set_realtime_output_enabled(
    CanvasOutputWindowLifecycle& lifecycle, std::string_view caller, bool enabled,
    std::chrono::steady_clock::duration readiness_timeout) {
  if (caller != kMainWindowLabel) return Failure(canvas_output_window_refused(caller));
  if (enabled) return switch_on(lifecycle, readiness_timeout);
  // Switching off also works when the output is already off: "main" simply hears false again. The
  // returned false is the new state, not a failure.
  auto effects = lifecycle.state().lock_lifecycle_effects();
  lifecycle.close_realtime_output();
  if (lifecycle.window_exists()) lifecycle.begin_canvas_output_window_close();
  lifecycle.emit_realtime_output_state(false);
  return false;
}

std::expected<uint64_t, std::string> get_realtime_output_readiness_generation(
    CanvasOutputWindowLifecycle& lifecycle, std::string_view caller,
    const ReadinessGenerationRequest& request, const CanvasOutputPresenterStarter& start) {
  if (caller != kCanvasOutputWindow) return Failure(canvas_output_window_refused(caller));
  RealtimeOutputState& state = lifecycle.state();
  auto readiness = bind_activation(state, request);
  if (!readiness) return readiness;
  auto started = start_native_presenter(lifecycle, request, start);
  if (started) return *readiness;

  bool closed = false;
  {
    auto effects = state.lock_lifecycle_effects();
    // A failure that arrives late must not take down a newer binding, so readiness is failed and
    // the activation retired only while generation, document and nonce still match.
    if (realtime_output_transport_matches(state, request.activation_generation,
                                          request.document_generation, request.transport_nonce)) {
      fail_realtime_output_readiness(state, *readiness, started.error());
      closed = lifecycle.retire_realtime_output_activation(request.activation_generation);
    }
  }
  // The flag carries the retirement's answer out of the locked block; the window is closed and
  // "main" told only if this call ended the activation.
  if (closed) {
    lifecycle.begin_canvas_output_window_close();
    lifecycle.emit_realtime_output_state(false);
  }
  return Failure(std::move(started.error()));
}

// Each handler keeps its own share of the lifecycle, so it stays alive as long as the handlers do.
// The caller's label comes from the call itself, not from its JSON arguments.
void register_realtime_output_enable_commands(shell::Dispatcher& dispatcher,
                                              std::shared_ptr<CanvasOutputWindowLifecycle> lifecycle,
                                              CanvasOutputPresenterStarter start) {
  (void)dispatcher.register_json(
      "set_realtime_output_enabled",
      [lifecycle](shell::CommandCall& call) -> std::expected<json::Value, std::string> {
        auto enabled = call.boolean("enabled");
        if (!enabled) return Failure(std::move(enabled.error()));
        auto answer = set_realtime_output_enabled(*lifecycle, call.window_label(), *enabled);
        if (!answer) return Failure(std::move(answer.error()));
        return json::Value(*answer);
      });
  (void)dispatcher.register_json(
      "get_realtime_output_readiness_generation",
      [lifecycle, start = std::move(start)](
          shell::CommandCall& call) -> std::expected<json::Value, std::string> {
        ReadinessGenerationRequest request;
        auto activation = call.u64("activationGeneration");
        if (!activation) return Failure(std::move(activation.error()));
        auto document = call.text("documentGeneration");
        if (!document) return Failure(std::move(document.error()));
        auto nonce = call.u64("transportNonce");
        if (!nonce) return Failure(std::move(nonce.error()));
        // Arguments are read one by one and the first bad one answers its error, so the request is
        // filled only once the three are valid.
        request = {*activation, std::move(*document), *nonce};
        auto answer =
            get_realtime_output_readiness_generation(*lifecycle, call.window_label(), request, start);
        if (!answer) return Failure(std::move(answer.error()));
        return json::Value(*answer);
      });
}

}  // namespace quorvane::realtime_output
