#pragma once
// One frame of a live run on its worker: the render of the frame's animated stack with the
// checks around it, and its publication to the run's transport.
//
// The render samples the run's stack at the frame's authored time (live values over
// keyframes), renders it over the canvas source and re-checks between the stages that the
// run is still current and the source image was not replaced. A replacement or a stopped run
// noticed before the render produced anything ends the frame (and the loop) without a message
// and without counting anything; after that, a stopped run ends it as a stale output and a
// replacement ends the run with the stage's text.
//
// Before the render the run's Canvas Output drain is checked: a drain of another activation
// than the one the Canvas Output shows now is asked for its outcome, and its failure ends the
// run (presentFailed). Publication gives the frame the next sequence and hands it to the
// shared-frame ring (a shared-buffer run) or to the editor canvas's native presenter (a native
// run), stages it for a natively presented Canvas Output (a native run then accepts it onto
// the Canvas Output's presenter itself, in its commit, and keeps the accept as its drain),
// advances the frame counters and emits "live-render-pump-frame". A native run's report is also its
// terminal frame and waits in the observer slot while the page still owes the acknowledgement of an
// earlier one.
//
// Every 60 rendered frames the GPU video upload and encode-submit costs of the frames are
// summarised at `quorvane::perf` ("Resident Live video GPU host perf summary").

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/dispatch/app_handle.h"
#include "image/image_state.h"
#include "live/live_canvas_output.h"
#include "live/live_frame_report.h"
#include "live/live_handoff.h"
#include "live/live_loop.h"
#include "live/live_render_input.h"
#include "live/live_worker.h"
#include "logging/log.h"
#include "logging/perf.h"
#include "native_present/presentation.h"
#include "renderer/cache/effect_cache.h"
#include "shared_frames/shared_frame_ring.h"
#include "shell/app_exit.h"
#include "shell/live_pump_runtime.h"

namespace quorvane::live {

inline constexpr std::string_view kSourceChangedDuringRender =
    "Live render pump canvas source changed during render";
inline constexpr std::string_view kSourceChangedBeforeHistoryCommit =
    "Live render pump canvas source changed before temporal history commit";
inline constexpr std::string_view kSourceChangedAfterHistoryCommit =
    "Live render pump canvas source changed after temporal history commit";
inline constexpr std::string_view kSourceChangedBeforeNativePublication =
    "canvas source changed before native publication";
inline constexpr std::string_view kLiveAudioRevokedDuringRender =
    "Native Live audio capture was revoked during render";
inline constexpr std::string_view kLiveAudioStoppedAtPublication =
    "Native Live audio capture was stopped or failed";
inline constexpr std::string_view kSharedBufferTooSmallPrefix =
    "Windows SharedBuffer unavailable or too small for ";
inline constexpr std::string_view kLivePerfSummaryMessage =
    "Resident Live video GPU host perf summary";

// The history commit of a frame of a stack with temporal effects: the three copy counts
// (previous-frame captures, ring copies, ring copy bytes), or the commit's failure text.
struct LiveHistoryCommitCounts {
  std::uint64_t previous_captures = 0;
  std::uint64_t ring_copies = 0;
  std::uint64_t ring_copy_bytes = 0;
};
using LiveHistoryCommit = std::function<std::expected<LiveHistoryCommitCounts, std::string>(
    LiveTemporalFrame& frame, std::uint64_t history_generation)>;

// The temporal history of one run: each frame's fresh temporal render context (valid until
// the next call), for the source image's generation, the frame's video frame and its sample
// time, and the commit of the frame rendered with it.
struct LiveRunTemporal {
  std::function<renderer::TemporalRenderContext*(std::uint64_t source_generation,
                                                 std::uint64_t video_frame_index, double time)>
      begin_frame;
  LiveHistoryCommit commit;
};

struct LiveFrameStepServices {
  image::ImageStateManager* image_state = nullptr;
  effects::AppHandle* app = nullptr;
  renderer::EffectCache* effect_cache = nullptr;
  // The video sources the frame's video index is read from; null: index 0.
  video::video_source::VideoSourceStore* video_sources = nullptr;
  // Where "live-render-pump-frame" goes.
  shell::ShellFramework* framework = nullptr;
  // Shared-buffer runs: the editor's ring.
  shared_frames::SharedFrameRingState* editor_ring = nullptr;
  // Native runs: the editor canvas's presenter.
  native_present::NativePresentation* presentation = nullptr;
  LiveCanvasOutput canvas_output;
  // Stacks with temporal effects: their history context and commit; both or none.
  renderer::TemporalRenderContext* temporal = nullptr;
  LiveHistoryCommit commit_history;
  // Runs that keep their own temporal history (the product's): made at the start of a run
  // whose stack has temporal effects, in place of `temporal` and `commit_history`.
  std::function<LiveRunTemporal()> run_temporal;
  // How a GPU-resident frame is read back; empty: through the process's GPU context.
  LiveFrameReader read;
};

// The running totals of the frames' GPU video upload and encode-submit costs.
struct LiveRenderPerfTotals {
  std::uint64_t frames = 0;
  logging::TimingStat upload_miss;
  std::uint64_t upload_hits = 0;
  std::uint64_t upload_bytes = 0;
  logging::TimingStat encode_submit;
};

// Adds one frame's batch (saturating; the largest values take the maximum) and counts the
// frame; at 60 frames answers the summary's fields in order and starts over.
std::optional<std::vector<logging::Field>> fold_live_render_perf(
    LiveRenderPerfTotals& totals, const logging::RenderPerfUploadBatch& frame);

inline constexpr std::string_view kSourceChangedDuringPreroll =
    "Live render pump canvas source changed during temporal pre-roll";
inline constexpr std::string_view kSourceChangedDuringPrerollRender =
    "Live render pump canvas source changed during temporal pre-roll render";

// The start-up and the step of a run's frame loop, sharing the run's temporal history
// generation. The start-up is the temporal pre-roll: for a stack with temporal effects (the
// services carry a history) whose request asks for it, the up to 16 authored frames before
// the run's first frame are rendered and committed to the history, never published or
// counted as rendered; a run that stops meanwhile ends the loop without error.
struct LiveFramePipeline {
  LiveLoopStartup startup;
  LiveFrameStep step;
};
// `prepared` and `run` are the run's; the services outlive the pipeline.
LiveFramePipeline make_live_frame_pipeline(std::shared_ptr<const PreparedLivePumpRun> prepared,
                                           std::shared_ptr<shell::LivePumpRun> run,
                                           LiveFrameStepServices services);
// A worker's frame loop over the pipeline of its run: the pre-roll as the loop's start-up,
// the step for every due frame, the source checks against `services.image_state`.
LiveFrameLoop make_live_frame_loop(LiveFrameStepServices services);
// The pipeline's step alone.
LiveFrameStep make_live_frame_step(std::shared_ptr<const PreparedLivePumpRun> prepared,
                                   std::shared_ptr<shell::LivePumpRun> run,
                                   LiveFrameStepServices services);

}  // namespace quorvane::live
