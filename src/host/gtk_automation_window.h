// The product window "main" as automation reaches it natively, on X11 through GDK: its
// focus as the X server sees it (the root's _NET_ACTIVE_WINDOW, or the input focus without
// an EWMH window manager), the attempts to make it active, keyboard focus into its web view,
// and the window probe's snapshot and mode changes.
//
// `post` hands a closure to the GTK main thread from any thread (a closure that is dropped
// unrun is destroyed there). Everything else runs on the GTK main thread only, and each call
// looks the window up anew: without it they fail with `kMainWindowUnavailableText`. On a
// display that is not X11 (Wayland without XWayland) they fail with `kNoX11WindowText`.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "host/gtk_window_host.h"
#include "records/status_records.h"

namespace quorvane::host {

inline constexpr std::string_view kMainWindowUnavailableText = "main window is unavailable";
inline constexpr std::string_view kNoX11WindowText =
    "Native window automation needs an X11 display; this session's display is not X11 (a "
    "Wayland session needs XWayland).";

class GtkAutomationWindow {
public:
  // `windows` gives the host's windows, or nullptr once they are gone.
  explicit GtkAutomationWindow(std::function<GtkWindowHost*()> windows)
      : windows_(std::move(windows)) {}

  static std::expected<void, std::string> post(std::function<void()> task);

  // The GTK main thread's check: the thread-ownership text when called elsewhere.
  static std::expected<void, std::string> check_ui_thread();

  struct Focus {
    bool native = false;
    bool framework = false;
  };
  std::expected<Focus, std::string> focus_state() const;
  std::expected<void, std::string> restore() const;  // shown and de-iconified
  std::expected<bool, std::string> native_active() const;
  // Reads native_active, letting the X server and the window manager answer, until it holds
  // or `until` passes.
  std::expected<bool, std::string> await_active(std::chrono::steady_clock::time_point until) const;
  // gtk_window_present_with_time with the X server's time.
  std::expected<void, std::string> present() const;
  // Raised (stack mode Above), then _NET_ACTIVE_WINDOW asked for (source indication 2), or
  // the input focus set when no EWMH window manager runs.
  std::expected<void, std::string> raise_and_activate() const;
  std::expected<void, std::string> focus_web_view() const;

  // The probe's snapshot; sizes and positions in physical pixels, occlusion unknown.
  std::expected<records::WindowProbeSnapshot, std::string> probe_snapshot() const;
  std::expected<void, std::string> set_fullscreen(bool on) const;
  std::expected<void, std::string> set_maximized(bool on) const;

private:
  std::expected<GtkWindow*, std::string> main_window() const;
  std::function<GtkWindowHost*()> windows_;
};

}  // namespace quorvane::host
