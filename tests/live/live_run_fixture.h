#pragma once
// A live render pump of its own for the arm, worker and loop tests: a runtime state, an
// editor ring in process memory, the stop events the workers send, and stand-in frame loops
// and frame steps.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "live/live_arm.h"
#include "live/live_loop.h"
#include "live/live_prepare.h"
#include "live/live_worker.h"
#include "shared_frames/in_process_buffers.h"
#include "shared_frames/shared_frame_ring.h"
#include "support/eventually.h"

namespace quorvane::live::testing {

using test_support::eventually;

inline constexpr std::string_view kDocument = "doc-1";

inline shell::LivePumpTransport native_transport() {
  return shell::NativePresentTransport{5, 0, 9};
}
inline shell::LivePumpTransport shared_transport() {
  return shell::WindowsSharedBufferTransport{std::string(kDocument)};
}

// Blocks until the run's stop event is readable (it stays readable once written).
inline void wait_for_stop_event(const shell::LivePumpRun& run) {
  pollfd p{run.stop_event.fd(), POLLIN, 0};
  while (::poll(&p, 1, -1) < 0) {
  }
}

class LiveRunFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // Workers of earlier tests are gone before this one counts anything.
    ASSERT_TRUE(shell::wait_for_live_pump_threads(std::chrono::seconds(20)));
    worker_ = std::make_shared<LiveWorkerServices>();
    worker_->editor_ring = &rings_.editor;
    worker_->emit_stopped = [this](const shell::LiveRenderPumpStopResult& result) {
      std::lock_guard lock(events_mutex_);
      stopped_.push_back(result);
    };
    // Workers of two runs may end at the same time.
    worker_->discard_canvas_output_frames = [this](std::uint64_t id) {
      std::lock_guard lock(events_mutex_);
      discarded_.push_back(id);
    };
    worker_->loop = loop_with_step(published_step());
  }

  void TearDown() override {
    // Nothing of this test keeps rendering into the next.
    (void)shell::supersede_and_collect_live_runs(state_);
    EXPECT_TRUE(shell::wait_for_live_pump_threads(std::chrono::seconds(20)));
  }

  std::shared_ptr<PreparedLivePumpRun> prepared_run(double fps = 30, double duration = 10) {
    auto prepared = std::make_shared<PreparedLivePumpRun>();
    prepared->request.targetFps = fps;
    prepared->request.project.duration = duration;
    prepared->request.project.frameRate = 30;
    prepared->source_generation = source_generation_.load();
    return prepared;
  }

  // Registers a run as prepare does and answers its id.
  std::uint64_t prepare(std::shared_ptr<PreparedLivePumpRun> prepared,
                        shell::LivePumpTransport transport = native_transport()) {
    auto registered =
        shell::register_live_pump_run(state_, std::move(transport), {}, std::move(prepared));
    EXPECT_TRUE(registered.has_value());
    return registered ? registered->run_id : 0;
  }
  std::uint64_t prepare(double fps = 30) { return prepare(prepared_run(fps)); }

  LiveArmServices arm_services() {
    LiveArmServices services;
    services.worker = worker_;
    services.live_audio = [this]() -> std::optional<ArmedLiveAudioCapture> { return armed_audio_; };
    return services;
  }

  std::expected<bool, std::string> arm(std::uint64_t run_id,
                                       std::optional<double> continuation = std::nullopt,
                                       std::optional<std::string> token = std::nullopt) {
    return arm_live_render_pump(state_, arm_services(), {run_id, continuation, std::move(token)},
                                "main");
  }

  std::shared_ptr<shell::LivePumpRun> run_of(std::uint64_t id) {
    auto registry = state_.registry.lock_ignoring_poison();
    auto it = registry->runs.find(id);
    return it == registry->runs.end() ? nullptr : it->second;
  }

  shell::LiveRenderPumpRunStatus status_of(std::uint64_t id) {
    return shell::read_live_pump_run_status(*run_of(id));
  }

  // Stops the current run on request and waits until it settled.
  void stop_and_settle() {
    auto request = shell::request_live_pump_stop(state_, false, 0);
    (void)wait_presentation_latches(std::move(request.latches), 0);
  }

  std::vector<shell::LiveRenderPumpStopResult> stopped_events() {
    std::lock_guard lock(events_mutex_);
    return stopped_;
  }

  // The runs whose staged Canvas Output frames the workers discarded.
  std::vector<std::uint64_t> discarded() {
    std::lock_guard lock(events_mutex_);
    return discarded_;
  }

  // The frame loop over `step`, with this fixture's ring and source generation.
  LiveFrameLoop loop_with_step(LiveFrameStep step, LiveLoopStartup startup = {}) {
    return [this, step = std::move(step), startup = std::move(startup)](const LiveWorkerPackage& p) {
      LiveLoopServices services;
      services.startup = startup;
      services.step = step;
      services.editor_ring = &rings_.editor;
      services.source_generation = [this] { return source_generation_.load(); };
      return run_live_render_pump({*p.prepared, *p.run}, services, *p.startup);
    };
  }

  // A step that publishes every frame: the next sequence, recorded as the run's posted frame.
  LiveFrameStep published_step() {
    return [this](const LiveFrameSchedule& frame)
               -> std::expected<LiveFrameStepOutcome, LivePumpFailure> {
      {
        std::lock_guard lock(frames_mutex_);
        frames_.push_back(frame);
      }
      const std::uint64_t sequence = frame.previous_sequence + 1;
      if (auto run = current_run_.lock()) {
        run->posted_frames.store(sequence);
        if (settle_at_once_) run->settled_frames.store(sequence);
      }
      return LiveFrameStepOutcome{LiveFrameStepOutcome::Kind::published, sequence};
    };
  }

  std::vector<LiveFrameSchedule> frames() {
    std::lock_guard lock(frames_mutex_);
    return frames_;
  }

  // An editor ring of 8 slots in process memory, bound to kDocument.
  void install_editor_ring() {
    shared_frames::SharedFrameRingRequest request;
    request.rings = &rings_;
    request.target = shared_frames::SharedFrameRingKind::editor;
    request.editor_revision = shared_frames::take_ring_init_revision(rings_.editor_init_revision);
    request.document_generation = std::string(kDocument);
    bool installed = false;
    request.completion = shared_frames::SharedFrameRingCompletion(
        [&](std::optional<std::expected<void, std::string>> outcome) {
          installed = outcome && outcome->has_value();
        });
    shared_frames::install_shared_frame_ring(std::move(request), ring_host_);
    ASSERT_TRUE(installed);
  }

  shell::LiveRenderPumpRuntimeState state_;
  shared_frames::SharedFrameRings rings_;
  shared_frames::InProcessSharedBufferHost ring_host_{{.buffer_bytes = 4096}};
  std::shared_ptr<LiveWorkerServices> worker_;
  std::optional<ArmedLiveAudioCapture> armed_audio_;
  std::atomic<std::uint64_t> source_generation_{3};
  std::weak_ptr<shell::LivePumpRun> current_run_;  // the run the published step counts for
  std::atomic<bool> settle_at_once_{false};        // the page settles every frame at once

private:
  std::mutex events_mutex_;
  std::vector<shell::LiveRenderPumpStopResult> stopped_;
  std::vector<std::uint64_t> discarded_;
  std::mutex frames_mutex_;
  std::vector<LiveFrameSchedule> frames_;
};

}  // namespace quorvane::live::testing
