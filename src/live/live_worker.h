// The worker thread of an armed live run, around its frame loop.
//
// The worker takes the process-wide worker lock (one frame loop at a time), runs the loop,
// and turns its end into the run's stop: an exception becomes a render failure "Live render
// pump worker panicked: ..." and never leaves the thread; a failure keeps its text and stop
// reason; a normal end of a run that is still the current running one completes it, while a
// run that was stopped or superseded meanwhile keeps its reason. Then, one step at a time:
// the Canvas Output frames staged by a native run are discarded, a failed Canvas Output drain
// becomes the message unless the run has one, the worker's exit is recorded, the run's editor
// ring claim is dropped when none of its frames is still held, the completion latch is set
// (from here on the run counts as settled), "live-render-pump-stopped" is emitted and the
// outcome reaches the start-up signal, where it counts only when the loop never reported
// that it started.
//
// Every worker counts itself among the pump's threads from before its thread starts until its
// last step, so that the exit can wait for the workers to have left.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "live/live_pump_failure.h"
#include "live/presentation_latch.h"
#include "shell/live_pump_runtime.h"
#include "shared_frames/shared_frame_ring.h"

namespace quorvane::live {

struct PreparedLivePumpRun;

inline constexpr std::string_view kWorkerPanicked = "Live render pump worker panicked: ";
inline constexpr std::string_view kUnknownPanicPayload = "unknown panic payload";
inline constexpr std::string_view kCanvasOutputDrainFailed = "native Canvas Output drain failed: ";
inline constexpr std::string_view kWorkerThreadPrefix = "quorvane-live-render-";

struct LiveWorkerPackage;

// The frame loop of a worker: its end, or the failure that ends its run.
using LiveFrameLoop = std::function<std::expected<void, LivePumpFailure>(const LiveWorkerPackage&)>;

struct LiveWorkerServices {
  LiveFrameLoop loop;
  // The editor's shared-frame ring; null: the process's.
  shared_frames::SharedFrameRingState* editor_ring = nullptr;
  // Drops the Canvas Output frames staged by a native run; empty: no Canvas Output.
  shell::DiscardCanvasOutputFrames discard_canvas_output_frames;
  // Sends "live-render-pump-stopped" to the main window; a failure is ignored.
  std::function<void(const shell::LiveRenderPumpStopResult&)> emit_stopped;

  shared_frames::SharedFrameRingState& ring() const;
};

// What a worker thread is started with; every member is shared.
struct LiveWorkerPackage {
  std::shared_ptr<PreparedLivePumpRun> prepared;
  std::shared_ptr<shell::LivePumpRun> run;
  shell::PresentationLatchHandle latch;
  std::shared_ptr<std::mutex> worker_lock;
  std::shared_ptr<LivePumpStartupSignal> startup;
  std::shared_ptr<const LiveWorkerServices> services;
};

// The thread entry: the whole of a worker's life after its thread was started.
void live_render_pump_worker_main(LiveWorkerPackage package);

// Starts the worker of `package` on a detached thread named "quorvane-live-render-{id}"; the
// system's text when no thread could be started.
std::expected<void, std::string> start_live_render_pump_worker(LiveWorkerPackage package);

// The stop record of a run as it is now, with `error`.
shell::LiveRenderPumpStopResult live_pump_stop_result(shell::LivePumpRun& run,
                                                      std::optional<std::string> error);

// The exit's drain of the pump: every open run is stopped as superseded and told to stop,
// the runs are finalised as the window-close drain does (waiting at most its settle bound
// for them to settle), and then the workers and drain threads are waited for within what is
// left of that bound. True when every one of them has left.
bool drain_live_render_pump_at_exit(shell::LiveRenderPumpRuntimeState& runtime,
                                    const shell::ProcessCleanupServices& services);

}  // namespace quorvane::live
