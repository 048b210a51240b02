#pragma once

// The Canvas Output diagnostics commands: the output diagnostics mode that both windows read
// and the editor sets (every page hears the change), the frame rate the Canvas Output page
// shows, read from the recent presentation stamps of its telemetry, and whether the Canvas
// Output is enabled. A poisoned record throws `RealtimeOutputPoisoned` with its lock's text.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/output.h"
#include "realtime_output/realtime_output_state.h"
#include "shell/app_exit.h"

namespace quorvane::realtime_output {

inline constexpr std::string_view kOutputDiagnosticsModeEvent = "quorvane:output-diagnostics-mode";
inline constexpr std::string_view kDiagnosticsModeWindowsText =
    "Output diagnostics are available only to the editor and output window";
// The frame rate is read over this many milliseconds before now...
inline constexpr uint64_t kDiagnosticsWindowMs = 2000;
// ...and is 0 once the newest presentation is this old.
inline constexpr uint64_t kDiagnosticsIdleMs = 1000;

struct OutputDiagnostics {
  std::optional<double> fps;
  std::optional<double> frame_interval_ms;
  std::optional<std::pair<uint32_t, uint32_t>> size;
  std::optional<uint64_t> skipped_frames;
  uint64_t presentation_errors = 0;
};

// Whole milliseconds since the Unix epoch; 0 before 1970.
using WallClockMs = std::function<uint64_t()>;
uint64_t system_clock_ms();

// The figures of `core`'s telemetry at `now_ms`.
OutputDiagnostics output_diagnostics_at(const RealtimeOutputCore& core, uint64_t now_ms);
void write_output_diagnostics(json::Output& out, const OutputDiagnostics& diagnostics);

std::expected<OutputDiagnosticsMode, std::string> get_output_diagnostics_mode(
    RealtimeOutputState& state, std::string_view window);
// Stores the mode, then tells "main" and then "realtime-output"; the first failed emission
// answers its error (the mode stays stored).
std::expected<void, std::string> set_output_diagnostics_mode(RealtimeOutputState& state,
                                                             std::string_view window,
                                                             OutputDiagnosticsMode mode,
                                                             shell::ShellFramework& framework);
std::expected<OutputDiagnostics, std::string> get_output_diagnostics(
    RealtimeOutputState& state, std::string_view window, const WallClockMs& clock = system_clock_ms);
std::expected<bool, std::string> get_realtime_output_enabled(RealtimeOutputState& state,
                                                             std::string_view window);
// Drops the frames waiting for the Canvas Output page, so that the next accepted frame
// replaces them; answers whether the window takes frames (open and ready). Main window only.
std::expected<bool, std::string> invalidate_realtime_output_frames(RealtimeOutputState& state,
                                                                   std::string_view window);

}  // namespace quorvane::realtime_output
