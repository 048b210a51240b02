#pragma once

// The Canvas Output presentation commands: the page reads its telemetry session and reports
// the frames it presented; the editor settles scheduler candidates and reads the presentation
// metrics, optionally starting a new session. A poisoned record throws
// `RealtimeOutputPoisoned` with its lock's text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "realtime_output/presentation_metrics.h"
#include "realtime_output/realtime_output_state.h"
#include "shell/app_exit.h"

namespace quorvane::realtime_output {

std::expected<uint64_t, std::string> get_realtime_output_presentation_session(
    RealtimeOutputState& state, std::string_view window);

// The telemetry session after the call; a batch for another session records nothing.
std::expected<uint64_t, std::string> report_realtime_output_app_presentations(
    RealtimeOutputState& state, std::string_view window,
    const RealtimeOutputPresentationBatch& batch);

// True when the candidate was pending under the current activation and was settled; false
// also when there is no record (`state` null).
std::expected<bool, std::string> resolve_realtime_output_frame(RealtimeOutputState* state,
                                                               std::string_view window,
                                                               std::string_view candidate,
                                                               bool accepted);

// The metrics for "main". A reset while the Canvas Output is active tells "realtime-output"
// the new session once the record's lock is released (a failed emission is only logged).
std::expected<RealtimeOutputPresentationMetrics, std::string>
get_realtime_output_presentation_metrics(RealtimeOutputState& state, std::string_view window,
                                         bool reset, shell::ShellFramework& framework);

}  // namespace quorvane::realtime_output
