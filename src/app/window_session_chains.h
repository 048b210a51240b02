#pragma once
// What the editor's windows end when a page session ends, shared by both hosts (the product
// window and the loopback host), so that neither carries the state of one document into the
// next.
//
// A document that starts to load in "main" (a reload, or another page of that window) stops
// live video, retires every timeline-audio lease and ends the playback pump's run; the Canvas
// Output record answers the page loads of "realtime-output". The destruction of "main" ends
// live video and the leases as well; the Canvas Output handles the close requests and the
// destruction of both windows and its share of the exit.
//
// The shell's own share (control input, the live render pump's clean-up, the exit handshake)
// comes from `shell::install_shell_lifecycle`, the live performance clock's from
// `realtime_output::install_live_performance_clock`; both are installed by the callers.

#include <functional>
#include <memory>

#include "host/window_host.h"
#include "realtime_output/realtime_output_state.h"
#include "realtime_output/window_events.h"
#include "shell/startup.h"

namespace quorvane::app {

struct WindowSessionServices {
  // The Canvas Output record of the process.
  std::shared_ptr<realtime_output::RealtimeOutputState> realtime_output;
  // The host's windows, or null before they exist or after they have gone.
  std::function<host::WindowHost*()> windows;
  // The Canvas Output's window life cycle (switching off, destroying its window).
  realtime_output::CanvasOutputWindowServices canvas_output_windows;
  // Ends native presentation for good at exit; empty on a host without it.
  std::function<void()> end_native_presentation;
};

// Fills the managed-state slots of live video and the Canvas Output record, the page-load
// services above and the window-event chain (the Canvas Output's steps before the ones
// already installed, the end of live video and the leases after them), and installs the
// Canvas Output's exit retirement and run-entry drop into the shell's life cycle.
void install_window_session_chains(shell::StartupConfig& config, WindowSessionServices services);

}  // namespace quorvane::app
