#pragma once

// Registers the Canvas Output's transport, diagnostics and presentation commands over the
// process's record: each takes its arguments in order, then checks the calling window.
//   disable_windows_realtime_output_transport, get_output_diagnostics_mode,
//   set_output_diagnostics_mode, get_output_diagnostics, get_realtime_output_enabled,
//   invalidate_realtime_output_frames,
//   get_realtime_output_presentation_session, report_realtime_output_app_presentations,
//   resolve_realtime_output_frame, take_realtime_output_frame (a raw body),
//   get_realtime_output_presentation_metrics.

#include <memory>

#include "realtime_output/diagnostics_commands.h"
#include "realtime_output/realtime_output_state.h"
#include "shell/app_exit.h"
#include "shell/dispatcher.h"

namespace quorvane::realtime_output {

void register_canvas_output_commands(shell::Dispatcher& dispatcher,
                                     std::shared_ptr<RealtimeOutputState> state,
                                     std::shared_ptr<shell::ShellFramework> framework,
                                     WallClockMs clock = system_clock_ms);

}  // namespace quorvane::realtime_output
