/*
 * Decides what becomes of a live frame once it is rendered: its sequence number, its effect on the
 * run's counters, its candidate identity and whether its report still goes out. The decisions
 * compare the current-run token with the run's own id and phase, where token 0 means that no run
 * is current. Counting and the show check expect the caller to hold the run's status lock;
 * emission takes that lock itself, so it must not be called with it held.
 */
#include "live/live_frame_report.h"

#include <mutex>

namespace quorvane::live {
namespace {

using shell::LivePumpCounter;
using shell::LivePumpPhase;
using shell::LivePumpStopReason;

void add(shell::LiveRenderPumpRunStatus& status, LivePumpCounter counter, std::uint64_t count) {
  std::uint64_t& value = status.counter(counter);
  value = shell::saturating_add(value, count);
}

LivePumpCounter submission_counter(LiveFrameSubmission submission) {
  switch (submission) {
    case LiveFrameSubmission::native_gpu:
      return LivePumpCounter::editorNativeGpuSubmissions;
    case LiveFrameSubmission::native_bytes:
      return LivePumpCounter::editorNativeByteSubmissions;
    case LiveFrameSubmission::shared_buffer:
      break;
  }
  return LivePumpCounter::editorSharedBufferWrites;
}

}  // namespace

std::expected<std::uint64_t, LivePumpFailure> next_live_frame_sequence(std::uint64_t previous) {
  // Adding 1 to the highest value would wrap to 0, the value that stands for "no frame yet".
  if (previous == UINT64_MAX) return std::unexpected(present_failure(std::string(kSequenceOverflowText)));
  return previous + 1;
}

bool live_frame_may_be_shown(std::uint64_t current_run_token, std::uint64_t run_id,
                             const shell::LiveRenderPumpRunStatus& status) {
  // Without the test for 0, a run id of 0 would match the "no current run" token and pass as
  // current.
  if (current_run_token == run_id && run_id != 0) return status.phase == LivePumpPhase::running;
  // Lets the last frame of a requested stop through. If run 7 was stopped and run 8 has begun, the
  // token is 8 and a frame of run 7 is turned down.
  return current_run_token == 0 && status.phase == LivePumpPhase::stopped &&
         status.stopReason == LivePumpStopReason::requested;
}

bool count_published_live_frame(std::uint64_t current_run_token,
                                shell::LiveRenderPumpRunStatus& locked_status,
                                const PublishedFrameCounts& counts) {
  if (current_run_token != locked_status.runId || locked_status.runId == 0 ||
      locked_status.phase != LivePumpPhase::running) {
    const bool stopped_on_request = locked_status.stopReason == LivePumpStopReason::requested;
    const bool running_without_current =
        current_run_token == 0 && locked_status.phase == LivePumpPhase::running;
    // With run 7 still running but token 8, the frame counts as stale; with token 0 it does not,
    // nor does it once a stop was requested.
    if (!stopped_on_request && !running_without_current) add(locked_status, LivePumpCounter::staleOutputs, 1);
    return false;
  }
  add(locked_status, LivePumpCounter::renderedFrames, 1);
  add(locked_status, LivePumpCounter::skippedDeadlines, counts.skipped_deadlines);
  if (counts.gpu_resident) add(locked_status, LivePumpCounter::gpuResidentFrames, 1);
  // A resident frame written to the shared buffer counts as both resident and materialized; one
  // submitted as `native_gpu` counts as resident only.
  if (counts.submission == LiveFrameSubmission::shared_buffer || !counts.gpu_resident) {
    add(locked_status, LivePumpCounter::cpuMaterializedFrames, 1);
  }
  if (counts.tail_readback) add(locked_status, LivePumpCounter::tailReadbacks, 1);
  if (counts.seed_upload) add(locked_status, LivePumpCounter::seedUploads, 1);
  if (counts.output_readback) add(locked_status, LivePumpCounter::outputReadbacks, 1);
  add(locked_status, submission_counter(counts.submission), 1);
  return true;
}

std::string live_frame_candidate_identity(std::uint64_t run_id, std::uint64_t sequence) {
  return "live-render-pump:" + std::to_string(run_id) + ":" + std::to_string(sequence);
}

std::expected<CanvasOutputStagingStep, LivePumpFailure> canvas_output_staging_step(
    CanvasOutputStagingAnswer answer, std::uint64_t run_id, std::uint64_t sequence,
    std::string_view error) {
  CanvasOutputStagingStep step;
  switch (answer) {
    case CanvasOutputStagingAnswer::pending_candidate:
      // Run 7, sequence 42 gives "live-render-pump:7:42".
      step.candidate = live_frame_candidate_identity(run_id, sequence);
      break;
    case CanvasOutputStagingAnswer::not_staged:
      break;
    case CanvasOutputStagingAnswer::busy:
      // Busy is returned as a value, not an error, so the run can carry on with a later frame.
      step.refused = true;
      break;
    case CanvasOutputStagingAnswer::error:
      return std::unexpected(present_failure(std::string(kStagingFailedPrefix) + std::string(error)));
  }
  return step;
}

std::expected<LiveFrameEmission, LivePumpFailure> emit_live_frame_report(
    shell::ShellFramework& framework, const std::atomic<std::uint64_t>& current_run_token,
    shell::SharedRunStatus& status, std::atomic<std::uint64_t>& posted_frames,
    const LiveRenderPumpFrameReport& report) {
  // Written before the lock is taken, so the status is not blocked while the JSON is built.
  const std::string payload = write_live_frame_report(report);
  std::lock_guard lock(status.mutex);
  if (!live_frame_may_be_shown(current_run_token.load(std::memory_order_acquire), report.runId,
                               status.status)) {
    return LiveFrameEmission::withheld;
  }
  // Stored ahead of the emit, so code reacting to the event already finds this sequence; it stays
  // advanced even if the emit fails.
  posted_frames.store(report.sequence, std::memory_order_release);
  auto emitted = framework.emit(kLiveRenderPumpFrameEvent, payload, "main");
  if (!emitted) return std::unexpected(present_failure(std::string(kEmitFailedPrefix) + emitted.error()));
  return LiveFrameEmission::emitted;
}

}  // namespace quorvane::live
