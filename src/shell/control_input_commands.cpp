/*
 * Ties front-end commands and start-up hooks to one set of shared life-cycle objects. Command
 * bodies and hooks capture shared_ptr copies, so a call arriving through the dispatcher acts on
 * the same guard, health or control-input object that the window and run-event hooks use.
 * FrameworkLink stands between them and the host, so it can be captured before a host exists and
 * starts forwarding once bound. Installing the life cycle wraps the window and run-event hooks
 * already in the configuration, so hooks that are to be chained must be set before that call.
 */
#include "shell/control_input_commands.h"

namespace quorvane::shell {
namespace {

namespace ci = control_input;

// Shared tail of the control-input bodies: an error text passes through unchanged as the call's
// error, and a value is serialised to JSON text. T must be a type json::to_text accepts.
template <class T>
CommandResult answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Answer::from_json_text(json::to_text(*result));
}

// Registration fails for reasons fixed at start-up, such as an unknown or repeated command name,
// so the error goes to panic instead of back to the caller.
void must(std::expected<void, std::string> registered) {
  if (!registered) panic(registered.error());
}

}  // namespace

// Takes the same lock as target(), so a thread forwarding a call sees either the earlier target or
// the new one.
void FrameworkLink::bind(std::shared_ptr<ShellFramework> target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

// Returns a copy of the pointer, so the mutex is released before the forwarded call runs. A
// framework that calls back into this link therefore does not deadlock, and the copy keeps the
// target alive through the call even if another one is bound meanwhile.
std::shared_ptr<ShellFramework> FrameworkLink::target() const {
  std::lock_guard lock(mutex_);
  return target_;
}

void FrameworkLink::request_exit(std::int32_t code) {
  if (auto t = target()) t->request_exit(code);
}

std::expected<void, std::string> FrameworkLink::emit(std::string_view event,
                                                     std::string_view payload_json,
                                                     std::string_view label) {
  if (auto t = target()) return t->emit(event, payload_json, label);
  return std::unexpected(std::string("no window host is running"));
}

// Unbound answers false, the same as a bound host that has no such webview, so callers cannot tell
// the two apart here.
bool FrameworkLink::has_webview(std::string_view label) {
  auto t = target();
  return t && t->has_webview(label);
}

std::expected<void, std::string> FrameworkLink::reload_webview(std::string_view label) {
  if (auto t = target()) return t->reload_webview(label);
  return std::unexpected(std::string("no window host is running"));
}

// Unlike the other forwards, an unbound link still runs the task, on a thread of its own.
void FrameworkLink::spawn(std::function<void()> task) {
  if (auto t = target()) {
    t->spawn(std::move(task));
    return;
  }
  // Nothing joins this thread, so the task must own or share whatever it uses. An exception
  // escaping it would end the process.
  std::thread(std::move(task)).detach();
}

// The returned struct shares ownership of the guard, link and canvas services, so it can outlive
// the ShellLifecycle it came from. The canvas lambda holds the services object and looks up
// retire_native_output when it runs, so a function installed there later is still found.
AppExitServices ShellLifecycle::exit_services() const {
  return {exit_guard, framework,
          [canvas = canvas_output] { return canvas->retire_native_output(); },
          kAppExitCleanupBound};
}

ProcessCleanupServices ShellLifecycle::process_cleanup_services() const {
  // Just the canvas hook is set here; the struct's other members keep their defaults.
  ProcessCleanupServices services;
  services.drop_canvas_output_run_entries = [canvas = canvas_output](std::uint64_t run_id) {
    canvas->drop_canvas_output_run_entries(run_id);
  };
  return services;
}

LivenessServices ShellLifecycle::liveness_services() const {
  // The last two members are left empty on purpose of position: the braces initialise in
  // declaration order, so reordering LivenessServices changes what lands where.
  return {webview_health, framework, exit_guard, {}, {}};
}

ShellLifecycle& shell_lifecycle() {
  // Built on the first call, and C++ guarantees that concurrent first calls still construct it
  // once.
  static ShellLifecycle lifecycle;
  return lifecycle;
}

// Each body holds its own reference to the state, which therefore lives as long as the dispatcher
// keeps the body. The window label comes from the call and not from an argument, so a page cannot
// name another window's session as its own.
void register_control_input_commands(Dispatcher& dispatcher,
                                     std::shared_ptr<ci::ControlInputState> state) {
  must(dispatcher.register_command("list_control_midi_ports", [state](CommandCall& call) {
    return answer(ci::list_control_midi_ports(*state, call.window_label()));
  }));
  must(dispatcher.register_command(
      "start_control_input", [state](CommandCall& call) -> CommandResult {
        // The record refuses a member named twice, so it is read from the argument text.
        auto config = call.strict_arg<ci::ControlInputConfig>("config");
        if (!config) return std::unexpected(std::move(config.error()));
        return answer(ci::start_control_input(*state, call.window_label(), *config));
      }));
  must(dispatcher.register_command(
      "poll_control_input", [state](CommandCall& call) -> CommandResult {
        auto id = call.arg<std::string>("sessionId");
        // A missing or mistyped id answers the reader's error before the service is touched.
        if (!id) return std::unexpected(std::move(id.error()));
        return answer(ci::poll_control_input(*state, call.window_label(), *id));
      }));
  must(dispatcher.register_command(
      "discard_control_input_events", [state](CommandCall& call) -> CommandResult {
        auto id = call.arg<std::string>("sessionId");
        if (!id) return std::unexpected(std::move(id.error()));
        return answer(ci::discard_control_input_events(*state, call.window_label(), *id));
      }));
  must(dispatcher.register_command(
      "stop_control_input", [state](CommandCall& call) -> CommandResult {
        auto id = call.arg<std::string>("sessionId");
        if (!id) return std::unexpected(std::move(id.error()));
        return answer(ci::stop_control_input(*state, call.window_label(), *id));
      }));
  must(dispatcher.register_command("get_control_input_status", [state](CommandCall& call) {
    return answer(ci::get_control_input_status(*state, call.window_label()));
  }));
}

void register_app_exit_commands(Dispatcher& dispatcher, const ShellLifecycle& lifecycle) {
  auto guard = lifecycle.exit_guard;
  auto health = lifecycle.webview_health;
  auto framework = lifecycle.framework;
  must(dispatcher.register_command("set_app_exit_guard_ready",
                                   [guard](CommandCall& call) -> CommandResult {
                                     auto ready = call.arg<bool>("ready");
                                     // A bad argument returns here, leaving the guard's readiness
                                     // as it was.
                                     if (!ready) return std::unexpected(std::move(ready.error()));
                                     set_app_exit_guard_ready(*guard, *ready);
                                     return Answer::null();
                                   }));
  must(dispatcher.register_command("approve_app_exit",
                                   [guard, framework](CommandCall&) -> CommandResult {
                                     approve_app_exit(*guard, *framework);
                                     return Answer::null();
                                   }));
  must(dispatcher.register_command("ack_webview_alive",
                                   [health, guard](CommandCall& call) -> CommandResult {
                                     auto nonce = call.arg<std::uint64_t>("nonce");
                                     if (!nonce) return std::unexpected(std::move(nonce.error()));
                                     // The guard goes in as a raw pointer; the lambda's captured
                                     // shared_ptr keeps it alive for the length of the call.
                                     ack_webview_alive(*health, *nonce, guard.get());
                                     return Answer::null();
                                   }));
}

// Call once per dispatcher: a second call would register the same names again, which is refused
// and ends in panic.
void register_shell_lifecycle_commands(Dispatcher& dispatcher) {
  ShellLifecycle& lifecycle = shell_lifecycle();
  register_control_input_commands(dispatcher, lifecycle.control_input);
  register_app_exit_commands(dispatcher, lifecycle);
  register_effects_menu_commands(dispatcher, lifecycle.effects_menu);
}

// Each managed slot receives the instance that the commands also capture. Replacing a pointer in
// the lifecycle afterwards would split the two, because the lambdas below keep the copies taken
// here.
void install_shell_lifecycle(StartupConfig& config, ShellLifecycle& lifecycle) {
  config.states[kAppExitGuardSlot] = [guard = lifecycle.exit_guard](Builder& b) {
    b.manage(guard);
  };
  config.states[kWebviewHealthSlot] = [health = lifecycle.webview_health](Builder& b) {
    b.manage(health);
  };
  config.states[kControlInputStateSlot] = [state = lifecycle.control_input](Builder& b) {
    b.manage(state);
  };
  config.states[kLiveRenderPumpRuntimeStateSlot] =
      [state = lifecycle.live_render_pump](Builder& b) { b.manage(state); };
  config.states[kEffectsMenuStateSlot] = [state = lifecycle.effects_menu](Builder& b) {
    b.manage(state);
  };
  const AppExitServices exit = lifecycle.exit_services();
  const LivenessServices liveness = lifecycle.liveness_services();
  const ProcessCleanupServices cleanup = lifecycle.process_cleanup_services();
  auto control_input = lifecycle.control_input;
  // The capture of next is evaluated before the assignment, so it holds the hook that was there
  // earlier. The order at run time is the handling for the main window, then that hook, then the
  // process clean-up.
  config.window_event = [exit, liveness, cleanup, control_input, next = config.window_event](
                            App& app, Window& window, const WindowEvent& event) {
    const bool main = window.label() == "main";
    if (main) {
      switch (event.kind) {
        case WindowEventKind::close_requested:
          // The callback refers to this event by reference, so it is valid only until the hook
          // returns. An event without a prevent_close function is tolerated.
          handle_main_close_requested(exit, [&] {
            if (event.prevent_close) event.prevent_close();
          });
          break;
        case WindowEventKind::destroyed:
          control_input::stop_control_input_state(*control_input);
          break;
        case WindowEventKind::focus_gained:
          begin_liveness_probe(liveness);
          break;
        case WindowEventKind::content_process_ended:
          // A dead page can neither hold the exit nor wait for the next focus to be found:
          // the exit passes without it, and the liveness watch probes it now (and reloads it).
          handle_main_content_process_ended(*exit.guard);
          begin_liveness_probe(liveness);
          break;
        default:
          break;
      }
    }
    // Runs for every window and event kind, not just for main, and may be empty when no earlier
    // hook was set.
    if (next) next(app, window, event);
    // Every close request stops the live render pump's runs, also when the exit is refused.
    if (main && (event.kind == WindowEventKind::close_requested ||
                 event.kind == WindowEventKind::destroyed)) {
      start_process_cleanup(app, cleanup);
    }
  };
  // The two page-load members are overwritten, not chained as the window and run-event hooks are.
  config.page_load.stop_control_input = [control_input](App&) {
    control_input::stop_control_input_state(*control_input);
  };
  config.page_load.start_process_cleanup = [cleanup](App& app) {
    start_process_cleanup(app, cleanup);
  };
  // Exit handling comes before the earlier hook, so that hook sees the event after any
  // prevent_exit call made during the handling.
  config.run_event = [exit, next = config.run_event](App& app, RunEvent& event) {
    if (event.kind == RunEventKind::exit_requested) {
      handle_exit_requested(exit, event.exit_code, [&] {
        if (event.prevent_exit) event.prevent_exit();
      });
    }
    if (next) next(app, event);
  };
}

}  // namespace quorvane::shell
