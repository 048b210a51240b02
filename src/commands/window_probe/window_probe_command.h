#pragma once
// `set_dev_window_probe_mode`: puts the main window into windowed, maximized or fullscreen
// mode for an automation probe and waits until its physical geometry is stable.
//
// Every window read (a snapshot) and every change (a mutation) is one closure on the
// user-interface thread under its own deadline; a settle polls snapshots 100 ms apart until
// three in a row meet the target with the same geometry. The deadlines come from the
// request's expiry (at most 15 s ahead); a transition starts only with 12,250 ms left, and
// only one runs in the process at a time. A failed transition restores the previous
// fullscreen and maximized flags and says whether that worked.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/automation_window/ui_task.h"
#include "json/record.h"
#include "records/status_records.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::window_probe {

using automation_window::SteadyClock;
using automation_window::WindowClocks;
using records::WindowProbeMode;
using records::WindowProbeSnapshot;

enum class WindowMutation : std::uint8_t { fullscreen_on, fullscreen_off, maximize, unmaximize };

// The main window as the probe reaches it: `post` from any thread, `read` and `mutate` only
// inside a posted closure. `read` fails with its "read ... state: " text; `mutate` with the
// framework's own text.
struct ProbeWindowOps {
  automation_window::UiPost post;
  std::function<std::expected<WindowProbeSnapshot, std::string>()> read;
  std::function<std::expected<void, std::string>(WindowMutation)> mutate;
};

struct WindowProbeResult {
  bool ok = false;
  WindowProbeMode requestedMode = WindowProbeMode::windowed;
  bool modeSettled = false;
  bool needsUserActivation = true;
  bool transitionAttempted = false;
  bool restoredPreviousMode = false;
  WindowProbeSnapshot previousNative;
  std::optional<WindowProbeSnapshot> currentNative;
  std::optional<std::string> error;
};

inline const auto& describe(json::tag<WindowProbeResult>) {
  using R = WindowProbeResult;
  static const auto desc = json::record<R>("WindowProbeResult")
                               .field("ok", &R::ok)
                               .field("requestedMode", &R::requestedMode)
                               .field("modeSettled", &R::modeSettled)
                               .field("needsUserActivation", &R::needsUserActivation)
                               .field("transitionAttempted", &R::transitionAttempted)
                               .field("restoredPreviousMode", &R::restoredPreviousMode)
                               .field("previousNative", &R::previousNative)
                               .field("currentNative", &R::currentNative)
                               .field("error", &R::error);
  return desc;
}

// The command's answer as JSON text: the result's members in order, with "currentNative"
// written by the native presentation's member writer.
std::string window_probe_answer_text(const WindowProbeResult& result);

// True unless the window is visible, focused, not minimized and not known to be occluded; a
// missing snapshot needs activation.
bool needs_activation(const std::optional<WindowProbeSnapshot>& snapshot);

// The command's body for the calling window `label`.
std::expected<WindowProbeResult, std::string> set_window_probe_mode(
    std::string_view label, WindowProbeMode mode, std::uint64_t expires_at_unix_ms,
    const ProbeWindowOps& window, const WindowClocks& clocks = {});

// Registers the command on `window` (nullptr: a host without a native window, where the
// command fails with `no_window_text` after its argument and label checks).
void register_window_probe_command(shell::Dispatcher& dispatcher,
                                   std::shared_ptr<const ProbeWindowOps> window,
                                   std::string no_window_text);

}  // namespace quorvane::commands::window_probe
