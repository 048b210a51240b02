/*
 * Fills two tables of callbacks, one for the focus commands and one for the window probe, and
 * hands each to its command registrar. One const GtkAutomationWindow, built from the caller's
 * window supplier, stands behind both tables. The test host registers the same commands without a
 * window.
 */
#include "app/automation_window.h"

#include "commands/automation_window/automation_window_commands.h"
#include "commands/window_probe/window_probe_command.h"
#include "host/gtk_automation_window.h"

namespace quorvane::app {

using commands::automation_window::MainWindowFocusOps;
using commands::automation_window::MainWindowFocusState;
using commands::window_probe::ProbeWindowOps;
using commands::window_probe::WindowMutation;
using host::GtkAutomationWindow;

void register_product_automation_window_commands(shell::Dispatcher& dispatcher,
                                                 std::function<host::GtkWindowHost*()> windows) {
  // The lambdas capture this pointer by value, so the adapter outlives this function and lasts
  // until the last table holding it is gone.
  auto window = std::make_shared<const GtkAutomationWindow>(std::move(windows));
  auto focus = std::make_shared<MainWindowFocusOps>();
  focus->post = &GtkAutomationWindow::post;
  focus->check_ui_thread = &GtkAutomationWindow::check_ui_thread;
  // The command layer has its own state type, so the two fields are copied across; an error text
  // is moved on unchanged.
  focus->focus_state = [window]() -> std::expected<MainWindowFocusState, std::string> {
    auto f = window->focus_state();
    if (!f) return std::unexpected(std::move(f.error()));
    return MainWindowFocusState{f->native, f->framework};
  };
  focus->restore = [window] { return window->restore(); };
  focus->native_active = [window] { return window->native_active(); };
  focus->await_active = [window](auto until) { return window->await_active(until); };
  focus->present = [window] { return window->present(); };
  focus->raise_and_activate = [window] { return window->raise_and_activate(); };
  focus->focus_web_view = [window] { return window->focus_web_view(); };
  commands::automation_window::register_automation_window_commands(dispatcher, std::move(focus),
                                                                   {});

  auto probe = std::make_shared<ProbeWindowOps>();
  probe->post = &GtkAutomationWindow::post;
  probe->read = [window] { return window->probe_snapshot(); };
  // Four mutations map onto two setters with an on/off flag: unmaximize, for example, becomes
  // set_maximized(false).
  probe->mutate = [window](WindowMutation m) -> std::expected<void, std::string> {
    switch (m) {
      case WindowMutation::fullscreen_on:
        return window->set_fullscreen(true);
      case WindowMutation::fullscreen_off:
        return window->set_fullscreen(false);
      case WindowMutation::maximize:
        return window->set_maximized(true);
      case WindowMutation::unmaximize:
        return window->set_maximized(false);
    }
    // Reached only by a value outside the four cases, which changes nothing and counts as success.
    return {};
  };
  commands::window_probe::register_window_probe_command(dispatcher, std::move(probe), {});
}

// Null takes the place of the callback table, and the last argument, which the product leaves as
// {}, carries the reason text.
void register_test_host_automation_window_commands(shell::Dispatcher& dispatcher) {
  commands::automation_window::register_automation_window_commands(
      dispatcher, nullptr, std::string(kTestHostNoNativeWindow));
  commands::window_probe::register_window_probe_command(dispatcher, nullptr,
                                                        std::string(kTestHostNoNativeWindow));
}

}  // namespace quorvane::app
