#pragma once
// The front-end commands of the control-input service and of the shell's life cycle
// (exit handshake, liveness acknowledgement), and the process-wide objects they share with
// the start-up's hooks.
//
// `shell_lifecycle()` holds the one instance of each state object; the start-up registers
// those same instances as managed state (`install_shell_lifecycle`) and binds the framework
// once the host is up (`ShellLifecycle::framework->bind`). Until then exit requests and
// events go nowhere.

#include <memory>
#include <mutex>

#include "control_input/service.h"
#include "shell/app_exit.h"
#include "shell/dispatcher.h"
#include "shell/effects_menu.h"
#include "shell/live_pump_runtime.h"
#include "shell/liveness.h"
#include "shell/startup.h"

namespace quorvane::shell {

// A ShellFramework that forwards to the one bound later; unbound, it does nothing (events
// and reloads answer an error).
class FrameworkLink final : public ShellFramework {
public:
  void bind(std::shared_ptr<ShellFramework> target);
  void request_exit(std::int32_t code) override;
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                        std::string_view label) override;
  bool has_webview(std::string_view label) override;
  std::expected<void, std::string> reload_webview(std::string_view label) override;
  void spawn(std::function<void()> task) override;

private:
  std::shared_ptr<ShellFramework> target() const;
  mutable std::mutex mutex_;
  std::shared_ptr<ShellFramework> target_;
};

struct ShellLifecycle {
  std::shared_ptr<state::AppExitGuard> exit_guard = std::make_shared<state::AppExitGuard>();
  std::shared_ptr<state::WebviewHealth> webview_health = std::make_shared<state::WebviewHealth>();
  std::shared_ptr<control_input::ControlInputState> control_input =
      std::make_shared<control_input::ControlInputState>();
  std::shared_ptr<LiveRenderPumpRuntimeState> live_render_pump =
      std::make_shared<LiveRenderPumpRuntimeState>();
  std::shared_ptr<EffectsMenuState> effects_menu = std::make_shared<EffectsMenuState>();
  std::shared_ptr<FrameworkLink> framework = std::make_shared<FrameworkLink>();
  // The Canvas Output's exit retirement and run-entry drop, installed by its owner.
  std::shared_ptr<CanvasOutputServices> canvas_output = std::make_shared<CanvasOutputServices>();

  AppExitServices exit_services() const;
  LivenessServices liveness_services() const;
  ProcessCleanupServices process_cleanup_services() const;
};

ShellLifecycle& shell_lifecycle();

// list_control_midi_ports, start_control_input, poll_control_input,
// discard_control_input_events, stop_control_input, get_control_input_status.
void register_control_input_commands(Dispatcher& dispatcher,
                                     std::shared_ptr<control_input::ControlInputState> state);
// set_app_exit_guard_ready, approve_app_exit, ack_webview_alive.
void register_app_exit_commands(Dispatcher& dispatcher, const ShellLifecycle& lifecycle);

// The above and the effects menu commands over `shell_lifecycle()`.
void register_shell_lifecycle_commands(Dispatcher& dispatcher);

// The start-up's share: the five managed state slots, the window-event hook (close
// request and focus of "main", the end of its page's content process, stopping control input
// when it is destroyed, the process clean-up after a close request or the destruction), the
// page load's control-input stop and process clean-up, and the run-event handler's exit
// requests.
void install_shell_lifecycle(StartupConfig& config, ShellLifecycle& lifecycle);

inline constexpr std::size_t kLiveRenderPumpRuntimeStateSlot = 17;
inline constexpr std::size_t kEffectsMenuStateSlot = 18;
inline constexpr std::size_t kControlInputStateSlot = 27;

}  // namespace quorvane::shell
