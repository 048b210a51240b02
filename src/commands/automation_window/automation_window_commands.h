#pragma once
// Native window help for automation: the main window's focus state, bringing the main window
// to the front with keyboard focus in its web view, and waiting for the GPU pipelines.
//
// `get_automation_main_window_focus_state` answers {nativeFocused, frameworkFocused}: the
// first is the X server's view (the root's _NET_ACTIVE_WINDOW, or the input focus without an
// EWMH window manager, is the main window), the second GTK's (the window is active).
// `focus_automation_main_window` hands one focus task to the user-interface thread with a
// deadline 2 s ahead and waits for it no longer: the task restores the window, and unless it
// is already active presents it with the server's time, then raises it and asks for it to be
// activated (the EWMH message, or the input focus without a window manager); once the window
// is active it moves keyboard focus into the web view. Both look the window "main" up on
// every call. The failure texts are the ones the page and agents know, "Windows" in them
// included.
//
// `wait_for_automation_gpu_precompile` answers null, the build's error text, or
// "GPU precompile readiness worker failed: " and the job's failure. Once the registry's
// one-time build has ended, the outcome can no longer change and the call answers it on the
// invoking thread; before that one job on the blocking pool obtains the registry (waited
// for, or built there) and answers the call, holding no worker of the async runtime.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/automation_window/ui_task.h"
#include "gpu/pipeline_registry.h"
#include "json/record.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::automation_window {

inline constexpr std::string_view kMainWindowUnavailable = "main window is unavailable";
inline constexpr std::chrono::seconds kFocusDeadline{2};
// How long the focus task waits for the window manager to make the window active after one
// attempt (the X server answers an activation request asynchronously).
inline constexpr std::chrono::milliseconds kActivationWait{400};

struct MainWindowFocusState {
  bool nativeFocused = false;
  bool frameworkFocused = false;
};

inline const auto& describe(json::tag<MainWindowFocusState>) {
  static const auto desc = json::record<MainWindowFocusState>("MainWindowFocusState")
                               .field("nativeFocused", &MainWindowFocusState::nativeFocused)
                               .field("frameworkFocused", &MainWindowFocusState::frameworkFocused);
  return desc;
}

// The main window as the focus commands reach it. `post` is called from any thread; the
// others only inside a posted task, on the user-interface thread. Each fails with
// kMainWindowUnavailable when no window "main" is open.
struct MainWindowFocusOps {
  UiPost post;
  // Fails with the "Windows focus task ran on thread ..." text off the window's thread.
  std::function<std::expected<void, std::string>()> check_ui_thread;
  std::function<std::expected<MainWindowFocusState, std::string>()> focus_state;
  // Shows and de-iconifies the window; the framework's error text.
  std::function<std::expected<void, std::string>()> restore;
  // Whether the X server has the main window active.
  std::function<std::expected<bool, std::string>()> native_active;
  // Reads native_active until it holds or `until` passes.
  std::function<std::expected<bool, std::string>(SteadyClock::time_point until)> await_active;
  // The direct attempt: present with the X server's time.
  std::function<std::expected<void, std::string>()> present;
  // The second attempt: raise (stack mode Above), then the activation request.
  std::function<std::expected<void, std::string>()> raise_and_activate;
  std::function<std::expected<void, std::string>()> focus_web_view;
};

// The two commands' bodies (they block their thread while the user-interface thread works).
std::expected<MainWindowFocusState, std::string> main_window_focus_state(
    const MainWindowFocusOps& ops, const WindowClocks& clocks = {});
std::expected<void, std::string> focus_main_window(const MainWindowFocusOps& ops,
                                                   const WindowClocks& clocks = {});

// A pipeline registry as the GPU wait reaches it: `obtain` reads, waits for or builds the
// outcome; `settled` gives it without waiting once the build has ended (none before; an
// empty `settled` sends every call to the blocking pool).
struct GpuPipelinesSource {
  std::function<gpu::GpuPipelinesOutcome()> obtain = gpu::shared_gpu_pipelines;
  std::function<std::optional<gpu::GpuPipelinesOutcome>()> settled = gpu::settled_gpu_pipelines;
};

// Registers the two focus commands on `ops` (nullptr: a host without a native window, where
// both fail with `no_window_text`) and the GPU wait on `pipelines` (the process's registry
// by default).
void register_automation_window_commands(shell::Dispatcher& dispatcher,
                                         std::shared_ptr<const MainWindowFocusOps> ops,
                                         std::string no_window_text,
                                         GpuPipelinesSource pipelines = {});
// The same with a registry reached only through `obtain`.
void register_automation_window_commands(shell::Dispatcher& dispatcher,
                                         std::shared_ptr<const MainWindowFocusOps> ops,
                                         std::string no_window_text,
                                         std::function<gpu::GpuPipelinesOutcome()> obtain);

}  // namespace quorvane::commands::automation_window
