#pragma once
// The report of one published live frame ("live-render-pump-frame", and for runs that
// present natively the run's terminal frame), the observer slot that holds a native run's
// newest report, and the rules of publishing a report: the frame sequence, the counters a
// published frame advances, and when a report may still be emitted.
//
// The report, the audio value and the observer slot are plain values with inline JSON
// writing over the record engine, so that the run record of the pump's runtime state can
// hold them.
//
// JSON: compact, members in the order below; an optional member without a value is left
// out; a float that is not finite is written as null.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "live/live_pump_failure.h"
#include "shell/app_exit.h"
#include "shell/live_pump_counters.h"

namespace quorvane::live {

namespace qj = quorvane::json;

inline constexpr std::string_view kLiveRenderPumpFrameEvent = "live-render-pump-frame";
inline constexpr std::string_view kSequenceOverflowText = "Live render pump sequence overflowed";
inline constexpr std::string_view kEmitFailedPrefix = "could not emit Live render pump frame: ";
inline constexpr std::string_view kStagingFailedPrefix =
    "could not stage the active Canvas Output Live frame: ";

enum class LiveFrameColorSpace : std::uint8_t { srgb = 0, display_p3 = 1 };

// "display-p3" for colour space byte 1, "srgb" otherwise.
constexpr LiveFrameColorSpace live_frame_color_space(std::uint8_t color_space) {
  return color_space == 1 ? LiveFrameColorSpace::display_p3 : LiveFrameColorSpace::srgb;
}

// One evaluated live audio binding of a frame.
struct NativeLiveAudioValue {
  std::string instanceId;
  std::string targetId;
  std::string parameterPath;
  double value = 0.0;
};

struct LiveRenderPumpFrameReport {
  std::uint64_t runId = 0;
  std::uint64_t sequence = 0;
  std::uint64_t cadenceSlot = 0;
  std::optional<std::uint64_t> generation;  // shared-buffer frames: the slot header's token
  std::optional<std::uint8_t> slot;         // shared-buffer frames: the ring slot
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  LiveFrameColorSpace colorSpace = LiveFrameColorSpace::srgb;
  double renderStartedUnixMs = 0.0;
  double renderMs = 0.0;
  double latenessMs = 0.0;
  std::uint64_t skippedDeadlines = 0;
  double timelineTimeSeconds = 0.0;
  double authoredTimeSeconds = 0.0;
  double unwrappedTimelineTimeSeconds = 0.0;
  std::uint32_t authoredOrdinal = 0;
  std::uint64_t unwrappedAuthoredOrdinal = 0;
  std::uint32_t totalFrameCount = 0;
  double timelineDurationSeconds = 0.0;
  bool nativePresented = false;
  std::optional<std::string> realtimeOutputCandidate;  // shared-buffer frames only
  std::optional<bool> realtimeOutputResolved;          // native frames only
  std::optional<std::vector<NativeLiveAudioValue>> liveAudioValues;  // runs with bindings
};

// The observer slot of a native run: the sequence the front end must acknowledge next, the
// newest published report (also the run's terminal frame) and whether the worker has ended.
// Changed only under the run's terminal-frame lock.
struct LiveObserverSlot {
  std::optional<std::uint64_t> awaiting_sequence;
  std::optional<LiveRenderPumpFrameReport> last_report;
  bool worker_exited = false;
};

inline const auto& describe(qj::tag<LiveFrameColorSpace>) {
  static const auto desc = qj::enumeration<LiveFrameColorSpace>({"srgb", "display-p3"});
  return desc;
}
inline const auto& describe(qj::tag<NativeLiveAudioValue>) {
  using R = NativeLiveAudioValue;
  static const auto desc = qj::record<R>("NativeLiveAudioValue")
                               .field("instanceId", &R::instanceId)
                               .field("targetId", &R::targetId)
                               .field("parameterPath", &R::parameterPath)
                               .field("value", &R::value);
  return desc;
}
inline const auto& describe(qj::tag<LiveRenderPumpFrameReport>) {
  using R = LiveRenderPumpFrameReport;
  static const auto desc = qj::record<R>("LiveRenderPumpFrameReport")
                               .field("runId", &R::runId)
                               .field("sequence", &R::sequence)
                               .field("cadenceSlot", &R::cadenceSlot)
                               .field("generation", &R::generation)
                               .omit_none()
                               .field("slot", &R::slot)
                               .omit_none()
                               .field("width", &R::width)
                               .field("height", &R::height)
                               .field("colorSpace", &R::colorSpace)
                               .field("renderStartedUnixMs", &R::renderStartedUnixMs)
                               .field("renderMs", &R::renderMs)
                               .field("latenessMs", &R::latenessMs)
                               .field("skippedDeadlines", &R::skippedDeadlines)
                               .field("timelineTimeSeconds", &R::timelineTimeSeconds)
                               .field("authoredTimeSeconds", &R::authoredTimeSeconds)
                               .field("unwrappedTimelineTimeSeconds",
                                      &R::unwrappedTimelineTimeSeconds)
                               .field("authoredOrdinal", &R::authoredOrdinal)
                               .field("unwrappedAuthoredOrdinal", &R::unwrappedAuthoredOrdinal)
                               .field("totalFrameCount", &R::totalFrameCount)
                               .field("timelineDurationSeconds", &R::timelineDurationSeconds)
                               .field("nativePresented", &R::nativePresented)
                               .field("realtimeOutputCandidate", &R::realtimeOutputCandidate)
                               .omit_none()
                               .field("realtimeOutputResolved", &R::realtimeOutputResolved)
                               .omit_none()
                               .field("liveAudioValues", &R::liveAudioValues)
                               .omit_none();
  return desc;
}

// The report's JSON text (the payload of the frame event and a stop record's terminal frame).
inline std::string write_live_frame_report(const LiveRenderPumpFrameReport& report) {
  return qj::to_text(report);
}

// The sequence after `previous` (0 before the first frame, so the first frame is 1); past
// 2^64 - 1 the run fails with "Live render pump sequence overflowed" (presentFailed).
std::expected<std::uint64_t, LivePumpFailure> next_live_frame_sequence(std::uint64_t previous);

// Whether a frame of run `run_id` may still be shown or reported, read under the run's status
// lock with the current-run token: the run is current and running, or no run is current and
// the run was stopped on request. A superseded or failed run's frame is not.
bool live_frame_may_be_shown(std::uint64_t current_run_token, std::uint64_t run_id,
                             const shell::LiveRenderPumpRunStatus& status);

// How a published frame reached the editor.
enum class LiveFrameSubmission : std::uint8_t { native_gpu, native_bytes, shared_buffer };

// What a published frame adds to the run's counters.
struct PublishedFrameCounts {
  LiveFrameSubmission submission = LiveFrameSubmission::shared_buffer;
  std::uint64_t skipped_deadlines = 0;  // this frame's own skipped count
  bool gpu_resident = false;            // the render produced a GPU-resident frame
  bool tail_readback = false;           // publication read the frame back into bytes
  bool seed_upload = false;             // the render reported a seed upload
  bool output_readback = false;         // resident to the editor, bytes also for Canvas Output
};

// With the run's status lock held: when the run is current (`current_run_token` is its id)
// and running, adds the frame to the counters (saturating) and answers true. Otherwise the
// frame is a stale output: staleOutputs + 1, except for a run stopped on request and for a
// running run while no run is current; false is answered.
bool count_published_live_frame(std::uint64_t current_run_token,
                                shell::LiveRenderPumpRunStatus& locked_status,
                                const PublishedFrameCounts& counts);

// "live-render-pump:{run id}:{sequence}": the identity under which a frame is offered to the
// Canvas Output, and which a settlement names.
std::string live_frame_candidate_identity(std::uint64_t run_id, std::uint64_t sequence);

// The Canvas Output's answer to staging a published frame for its native presenter.
enum class CanvasOutputStagingAnswer : std::uint8_t {
  pending_candidate,  // the frame waits as the Canvas Output's candidate
  not_staged,         // the Canvas Output does not show this presenter natively now
  busy,               // the Canvas Output cannot take a frame now
  error,
};

struct CanvasOutputStagingStep {
  // The frame's candidate identity ("live-render-pump:{run}:{sequence}"), for a pending
  // candidate only.
  std::optional<std::string> candidate;
  bool refused = false;  // busy: the frame is refused for this deadline (a skipped deadline)
};

// What publication does with a staging answer: a pending candidate keeps its identity, a frame
// that was not staged goes on without one, a busy Canvas Output refuses the frame, and an error
// ends the run with "could not stage the active Canvas Output Live frame: {error}"
// (presentFailed).
std::expected<CanvasOutputStagingStep, LivePumpFailure> canvas_output_staging_step(
    CanvasOutputStagingAnswer answer, std::uint64_t run_id, std::uint64_t sequence,
    std::string_view error = {});

enum class LiveFrameEmission : std::uint8_t { emitted, withheld };

// Emits `report` as "live-render-pump-frame" to the web view "main" when the run may still
// report it (`live_frame_may_be_shown`), holding the run's status lock from the check until
// the framework has the event; `posted_frames` becomes the report's sequence first. Withheld:
// nothing was emitted or changed (the caller withdraws the frame's Canvas Output candidate,
// counts a stale output and ends the loop). A failed emission ends the run with
// "could not emit Live render pump frame: {}" (presentFailed).
std::expected<LiveFrameEmission, LivePumpFailure> emit_live_frame_report(
    shell::ShellFramework& framework, const std::atomic<std::uint64_t>& current_run_token,
    shell::SharedRunStatus& status, std::atomic<std::uint64_t>& posted_frames,
    const LiveRenderPumpFrameReport& report);

}  // namespace quorvane::live
