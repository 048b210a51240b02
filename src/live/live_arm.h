// Arming a prepared live run: the request must still name the current prepared run; a
// continuation time and the live-audio capture session may bind it; the run moves to running,
// claims the editor's shared-frame ring when it uses that transport, and its worker thread
// starts. Arming answers once the worker has reported how its start went: true when its loop
// runs, false when the loop ended before (or when there was nothing to arm), the loop's text
// when it failed before.
//
// A start that fails after the run went to running fails the run (`fail_live_pump_startup`):
// it stops as startupFailed, its shared frames are released, its latch is set so that it
// counts as settled, and "live-render-pump-stopped" carries the error.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "live/live_worker.h"
#include "records/event_payloads.h"
#include "shell/live_pump_runtime.h"

namespace quorvane::live {

inline constexpr std::string_view kLiveAudioIdentityNotArmed =
    "Native Live audio capture identity is not armed";
inline constexpr std::string_view kLiveAudioCaptureInactive =
    "Native Live audio capture is no longer active";
inline constexpr std::string_view kContinuationOutOfRange =
    "Live continuation phase must be within the prepared project duration";
inline constexpr std::string_view kLiveAudioArmMismatch =
    "Native Live audio arm requires its exact active capture session";
inline constexpr std::string_view kLiveAudioFrameLockPoisoned = "Live audio frame lock poisoned";
inline constexpr std::string_view kArmRunStale = "live render pump run is stale";
inline constexpr std::string_view kArmRunHasWorker = "Live render pump run already has a worker";
inline constexpr std::string_view kEditorRingClaimFailed =
    "could not claim the Windows SharedBuffer editor ring for the Live run";
inline constexpr std::string_view kWorkerStartFailed = "could not start Live render pump worker: ";

// A live-audio capture session as a run follows it. A session of the process's live audio
// reads its own flags and latest frame through the readers; without them, the two flags
// here are the session's state.
struct LiveAudioCaptureSession {
  std::atomic<bool> stopped{false};  // by a stop or restart of live audio, or the capture
  std::atomic<bool> failed{false};   // by the capture
  std::function<bool()> read_stopped;
  std::function<bool()> read_failed;
  // The newest analysis frame, none before the first; the error when its slot is poisoned.
  std::function<std::expected<std::optional<records::LiveAudioFrame>, std::string>()>
      latest_frame;

  bool is_stopped() const { return stopped.load() || (read_stopped && read_stopped()); }
  bool has_failed() const { return failed.load() || (read_failed && read_failed()); }
  bool capturing() const { return !is_stopped() && !has_failed(); }
};

struct ArmedLiveAudioCapture {
  std::string token;
  std::shared_ptr<LiveAudioCaptureSession> session;
};

struct LivePumpArmRequest {
  std::uint64_t runId = 0;
  std::optional<double> continuationTimeSeconds;
  std::optional<std::string> captureSessionToken;
};

struct LiveArmServices {
  // Under the live-audio state's session lock: the armed capture session, none when no
  // session is armed. Empty: live audio is never armed.
  std::function<std::optional<ArmedLiveAudioCapture>()> live_audio;
  std::shared_ptr<const LiveWorkerServices> worker;
};

// The whole command; runs on the blocking pool, where it waits for the worker's start-up
// report.
std::expected<bool, std::string> arm_live_render_pump(shell::LiveRenderPumpRuntimeState& state,
                                                      const LiveArmServices& services,
                                                      const LivePumpArmRequest& request,
                                                      std::string_view window_label);

// Fails the start of an armed run with `error` and answers it.
std::string fail_live_pump_startup(shell::LivePumpRun& run,
                                   const shell::PresentationLatchHandle& latch,
                                   const LiveWorkerServices& services, std::string error);

}  // namespace quorvane::live
