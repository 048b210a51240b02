#pragma once
// Preparing a live render pump run: the request and its reading rules, its validation, the
// lane of stacks the pump renders, the source image and render size, the GPU checks, the
// choice of how frames reach the editor page, and the registration of the run, which
// supersedes every earlier run, waits until the superseded runs have let go of their
// presentation and finalises them.
//
// Refusals are answers (`prepared` false with a `reason`); malformed requests and internal
// failures are error texts. Nothing is registered before every check has passed, so a refused
// or failed request leaves a running run running.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_state.h"
#include "json/record.h"
#include "live/live_audio_program.h"
#include "live/live_budget.h"
#include "project/export_request.h"
#include "renderer/stack/stack_items.h"
#include "shared_frames/shared_frame_ring.h"
#include "shell/live_pump_runtime.h"

namespace quorvane::video::video_source {
class VideoSourceStore;
}

namespace quorvane::live {

inline constexpr std::string_view kMainWindowRequired =
    "Live render pump commands require the main window, got ";
inline constexpr std::string_view kLiveAudioNeedsNativePresent =
    "Native Live audio program requires NativePresent transport";
inline constexpr std::string_view kNoCanvasSource = "Live render pump requires a loaded canvas source";
inline constexpr std::uint32_t kMaxLiveTargetFps = 120;
// One editor shared-buffer slot, its 24-byte header included.
inline constexpr std::uint64_t kSharedBufferSlotBytes = shared_frames::kSharedFrameSlotBytes;

struct PrepareLiveRenderPumpRequest {
  project::export_request::AnimationProject project;
  std::vector<renderer::StackItem> effects;
  float scale = 0;
  double startTimeSeconds = 0;
  double targetFps = 0;
  bool temporalPreroll = false;
  std::optional<std::uint64_t> nativePresentSession;
  std::optional<std::uint64_t> nativePresentEpoch;
  std::optional<std::uint64_t> nativePresentHandoffNonce;
  std::optional<std::string> windowsSharedFrameDocumentGeneration;
  std::optional<NativeLiveAudioProgram> liveAudioProgram;
};
const qj::RecordDesc<PrepareLiveRenderPumpRequest>& describe(qj::tag<PrepareLiveRenderPumpRequest>);

// The registered run's request and what prepare and arm add to it.
struct PreparedLivePumpRun {
  PrepareLiveRenderPumpRequest request;  // `startTimeSeconds` may be replaced by arm
  std::optional<std::chrono::steady_clock::time_point> continuation_anchor;  // set by arm
  std::uint64_t source_generation = 0;
  std::shared_ptr<const void> live_audio_session;  // the armed capture session; set by arm
  bool display_p3 = false;
};

struct PrepareLiveRenderPumpResponse {
  bool prepared = false;
  std::optional<std::uint64_t> runId;
  std::optional<std::string> transport;
  std::optional<std::string> reason;
};
// {"prepared", "runId", "transport", "reason"}, absent members left out.
std::string write_prepare_response(const PrepareLiveRenderPumpResponse& response);
PrepareLiveRenderPumpResponse prepare_refusal(std::string_view reason);

// Validation steps in order: the calling window, the live audio program, scale, duration,
// authored frame rate and frame count, start time, target FPS, the native identity and the
// document generation. The first failure's text.
std::expected<void, std::string> validate_prepare_request(const PrepareLiveRenderPumpRequest& request,
                                                          std::string_view window_label);

// The lane exclusions of a stack, by name in order ("temporalFrames", "dimensionChanging").
std::vector<std::string_view> live_lane_exclusions(const std::vector<renderer::StackItem>& items);

struct LiveRenderSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// max(1, floor(side x scale)) in 32-bit floats, saturated to u32.
LiveRenderSize live_render_size(std::uint32_t width, std::uint32_t height, float scale);

// The shared-buffer size check (without a session): "transportUnavailable" when a frame does
// not fit one slot, "transportNotReady" without a document generation or when the editor
// ring is not ready for it; none when the ring can take the run.
std::optional<std::string_view> check_shared_buffer_transport(
    LiveRenderSize size, const std::optional<std::string>& document_generation,
    const std::function<bool(std::string_view)>& document_matches);

// What prepare reaches besides the runtime state.
struct LivePrepareServices {
  image::ImageStateManager* images = nullptr;
  video::video_source::VideoSourceStore* videos = nullptr;  // none: no video is known
  LiveGpuResults gpu;
  // Whether the editor ring is installed, has slots and is bound to the document generation;
  // empty: no ring is installed.
  std::function<bool(std::string_view)> shared_frame_document_matches;
  // Whether session, epoch and hand-off nonce are the installed native presenter's identity;
  // empty: no presenter is installed.
  std::function<bool(std::uint64_t, std::uint64_t, std::uint64_t)> native_identity_is_current;
  shell::DiscardCanvasOutputFrames discard_canvas_output_frames;
  // Waits for the superseded runs' latches (the caller runs on the blocking pool); a failure
  // of the wait is its description. Empty: waits inline.
  std::function<std::expected<void, std::string>(std::vector<shell::PresentationLatchHandle>)>
      drain;
  // Called right after registration (tests use it to race a second prepare).
  std::function<void(std::uint64_t run_id)> registered;
};

// The whole command after the request was read; runs on the blocking pool.
std::expected<PrepareLiveRenderPumpResponse, std::string> prepare_live_render_pump(
    shell::LiveRenderPumpRuntimeState& state, const LivePrepareServices& services,
    PrepareLiveRenderPumpRequest request, std::string_view window_label);

}  // namespace quorvane::live
