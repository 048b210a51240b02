/*
 * Checks the calling window's label, then passes the command to the telemetry or scheduling code.
 * The page's window may read the session and report presentations, while the main window may
 * settle candidates and read metrics. A refused caller gets an error before the record is locked
 * or changed.
 */
#include "realtime_output/presentation_commands.h"

#include "realtime_output/flush.h"
#include "realtime_output/frame_take.h"
#include "realtime_output/native_scheduling.h"

namespace quorvane::realtime_output {

namespace {

constexpr std::string_view kMainWindow = "main";

}  // namespace

std::expected<uint64_t, std::string> get_realtime_output_presentation_session(
    RealtimeOutputState& state, std::string_view window) {
  if (window != kCanvasOutputWindow) return std::unexpected(canvas_output_command_refused(window));
  return realtime_output_presentation_session(state);
}

std::expected<uint64_t, std::string> report_realtime_output_app_presentations(
    RealtimeOutputState& state, std::string_view window,
    const RealtimeOutputPresentationBatch& batch) {
  if (window != kCanvasOutputWindow) return std::unexpected(canvas_output_command_refused(window));
  // The guard lives until the return, so the whole batch is recorded under one hold of the main
  // lock.
  auto core = state.lock_main();
  return ingest_presentation_batch(core->telemetry, batch);
}

std::expected<bool, std::string> resolve_realtime_output_frame(RealtimeOutputState* state,
                                                               std::string_view window,
                                                               std::string_view candidate,
                                                               bool accepted) {
  if (window != kMainWindow) return std::unexpected(canvas_output_command_refused(window));
  // Selects the overload without a window argument, so this is not recursion. A null state is
  // passed on unchanged.
  return resolve_realtime_output_frame(state, candidate, accepted);
}

std::expected<RealtimeOutputPresentationMetrics, std::string>
get_realtime_output_presentation_metrics(RealtimeOutputState& state, std::string_view window,
                                         bool reset, shell::ShellFramework& framework) {
  if (window != kMainWindow) return std::unexpected(canvas_output_command_refused(window));
  RealtimeOutputPresentationMetrics metrics = get_realtime_output_presentation_metrics(state, reset);
  // next_session is set only by a reset. A reset while inactive still begins a session and returns
  // its number, but emits nothing.
  if (metrics.next_session && metrics.active) {
    emit_realtime_output_presentation_session(framework, *metrics.next_session);
  }
  return metrics;
}

}  // namespace quorvane::realtime_output
