// The frame loop of a live run's worker: after its start-up it renders the run's frames on a
// fixed cadence of the run's frame rate, measured from one start instant on the monotonic
// clock, until the run is no longer the current running run or something fails.
//
// Each deadline is waited for with `poll` on the run's stop event (first) and its deadline
// timer, a timerfd armed with the deadline itself on the monotonic clock, so it never fires
// early; an interrupted wait is waited again. A stop event stays readable once written, so
// a stopped run's worker leaves at once instead of waiting for a distant deadline. A worker
// that wakes late renders the newest due slot and counts the deadlines it skipped; a run on
// the shared-buffer transport skips deadlines while 8 of its frames are unsettled or the
// editor ring has no free slot.
//
// Rendering and publishing one frame is the run's `LiveFrameStep`; the loop hands it
// everything it decided for the frame and acts on its outcome.
#pragma once

#include <time.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "live/live_cadence.h"
#include "live/live_frame_timing.h"
#include "live/live_pump_failure.h"
#include "live/presentation_latch.h"
#include "shared_frames/shared_frame_ring.h"
#include "shell/live_pump_runtime.h"

namespace quorvane::live {

struct PreparedLivePumpRun;

inline constexpr std::string_view kTimerArmFailed =
    "could not arm Live render pump high-resolution timer: ";
inline constexpr std::string_view kDeadlineWaitFailed =
    "Live render pump high-resolution wait failed: ";
inline constexpr std::string_view kDeadlineWaitReturned =
    "Live render pump high-resolution wait returned ";
inline constexpr std::string_view kCanvasSourceChanged =
    "Live render pump canvas source changed; prepare a new run";
inline constexpr std::string_view kClockBeforeEpoch = "system clock precedes the Unix epoch: ";
inline constexpr std::string_view kClockInvalidTimestamp =
    "system clock produced an invalid Unix timestamp";
// Shared frames a run may have unsettled before the loop skips deadlines.
inline constexpr std::uint64_t kMaxUnsettledSharedFrames = 8;

// What the loop decided for one due frame.
struct LiveFrameSchedule {
  std::uint64_t cadence_slot = 0;
  std::uint64_t skipped = 0;            // due slots before this one that will not be rendered
  std::uint64_t pending_skipped = 0;    // deadlines skipped since the last published frame
  std::uint64_t previous_sequence = 0;  // of the last published frame; 0 before the first
  CadenceTime deadline;
  CadenceTime cadence_start;  // monotonic; the audio clock of live audio bindings runs from it
  double lateness_ms = 0;
  LiveTimelinePosition position;
  CadenceTime render_start;  // monotonic
  double render_started_unix_ms = 0;
  std::shared_ptr<const shell::LiveStackItems> items;  // the run's live parameters
  std::uint64_t parameters_revision = 0;
  // Shared-buffer runs: the audio overrides the frame is rendered with.
  std::shared_ptr<const shell::LiveAudioOverrideTable> audio_overrides;
};

struct LiveFrameStepOutcome {
  enum class Kind {
    published,  // handed to its transports; `sequence` is the frame's
    refused,    // the transport cannot take it now: the deadline counts as skipped
    stale,      // the run stopped meanwhile: the loop counts a stale output and ends
    ended,      // the run stopped (or its source was replaced) before the render produced
                // anything: the loop ends and counts nothing
  };
  Kind kind = Kind::published;
  std::uint64_t sequence = 0;
};

// Renders and publishes one frame (advancing the frame counters and the run's posted
// frames); a failure ends the run with it.
using LiveFrameStep =
    std::function<std::expected<LiveFrameStepOutcome, LivePumpFailure>(const LiveFrameSchedule&)>;

// The start-up work before the cadence is set (live audio bindings, temporal pre-roll): true
// to go on, false when the run is no longer current (the loop ends without error), or the
// failure that ends the run.
using LiveLoopStartup = std::function<std::expected<bool, LivePumpFailure>()>;

struct LiveLoopServices {
  LiveLoopStartup startup;  // empty: nothing to prepare
  LiveFrameStep step;
  // The generation of the loaded source image.
  std::function<std::uint64_t()> source_generation;
  // The editor's shared-frame ring (shared-buffer runs); null: the process's.
  shared_frames::SharedFrameRingState* editor_ring = nullptr;
};

// The loop's view of an armed run.
struct LiveLoopRun {
  const PreparedLivePumpRun& prepared;
  shell::LivePumpRun& run;
};

// The loop: start-up, the start signal (`started`), then one pass per due deadline. Ends
// without error when the run is no longer current.
std::expected<void, LivePumpFailure> run_live_render_pump(const LiveLoopRun& run,
                                                          const LiveLoopServices& services,
                                                          LivePumpStartupSignal& startup);

// Waits until the monotonic clock reaches `deadline` or the stop event is readable,
// whichever is first: true for the deadline, false for the stop event; a failure's text.
std::expected<bool, std::string> wait_for_live_deadline(const shell::PumpStopEvent& stop,
                                                        const shell::PumpDeadlineTimer& timer,
                                                        CadenceTime deadline);

// Milliseconds since the Unix epoch of a CLOCK_REALTIME reading, whole; a reading before the
// epoch or of exactly 0 ms fails with its text.
std::expected<double, std::string> live_unix_ms(timespec realtime);

}  // namespace quorvane::live
