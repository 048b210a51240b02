#pragma once
// A live run over a 64 x 48 grey source with a brightening stack, ready to publish frames
// through the shared-frame ring of the test or a native presenter with a mailbox of its own,
// and the frame reports it emitted.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "live/live_frame_step.h"
#include "live/live_prepare.h"
#include "live_recording_framework.h"
#include "live_test_ring.h"
#include "native_present/identity.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::live::testing {

namespace np = native_present;
using shell::LivePumpCounter;
using shell::LivePumpPhase;

inline constexpr std::string_view kDocument = "doc-1";
inline constexpr std::uint64_t kSession = 5;
inline constexpr std::uint64_t kNonce = 9;

// The frame reports among the recorded events.
inline std::vector<LiveRenderPumpFrameReport> reports_of(RecordingFramework& framework) {
  std::lock_guard lock(framework.mutex);
  std::vector<LiveRenderPumpFrameReport> out;
  for (const auto& e : framework.events) {
    EXPECT_EQ(e.name, "live-render-pump-frame");
    EXPECT_EQ(e.label, "main");
    auto report = qj::from_text<LiveRenderPumpFrameReport>(e.payload);
    EXPECT_TRUE(report) << e.payload;
    if (report) out.push_back(*report);
  }
  return out;
}

inline std::shared_ptr<const shell::LiveStackItems> brightened_stack() {
  auto items = renderer::stack_items_from_text(
      R"([{"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":0,)"
      R"("parameters":{"brightnessContrast":{"brightness":40,"contrast":0}}}])");
  EXPECT_TRUE(items) << items.error();
  return std::make_shared<const shell::LiveStackItems>(items ? *items : shell::LiveStackItems{});
}

class LiveFrameStepTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(ring_.install(kDocument));
    ASSERT_TRUE(images_.set_blank_canvas(64, 48, image::ColorSpace::Srgb,
                                         image::RgbaColor{100, 100, 100, 255}));
    {
      std::lock_guard lifecycle(presentation_.identity.lifecycle_mutex);
      np::begin_identity_session(presentation_.identity, kSession);
    }
    ASSERT_TRUE(np::admit_native_present_handoff(presentation_.identity, kSession, kNonce));
    ASSERT_TRUE(np::rebind_native_present_mailbox(presentation_, kSession));
  }

  // A running run of `transport` with its prepared request and step.
  void start(shell::LivePumpTransport transport) {
    auto prepared = std::make_shared<PreparedLivePumpRun>();
    prepared->request.scale = 1.0f;
    prepared->request.targetFps = 30;
    prepared->request.project.duration = 10;
    prepared->request.project.frameRate = 30;
    prepared->source_generation = images_.generation();
    prepared_ = prepared;
    auto registered = shell::register_live_pump_run(state_, std::move(transport), stack_, prepared);
    ASSERT_TRUE(registered);
    run_ = registered->run;
    {
      std::lock_guard lock(run_->status().mutex);
      run_->status().status.phase = LivePumpPhase::running;
    }
    if (shell::is_shared_buffer_transport(run_->transport)) {
      ASSERT_TRUE(shared_frames::claim_shared_frame_ring(*ring_.ring, kDocument, run_->run_id));
    }
    LiveFrameStepServices services = step_services();
    services.presentation = &presentation_;
    services.canvas_output = canvas_output_;
    step_ = make_live_frame_step(prepared_, run_, services);
  }

  // The services every step of the test takes: the source, the cache, the events, the ring.
  LiveFrameStepServices step_services() {
    LiveFrameStepServices services;
    services.image_state = &images_;
    services.effect_cache = &cache_;
    services.framework = &framework_;
    services.editor_ring = ring_.ring.get();
    return services;
  }

  LiveFrameSchedule schedule(std::uint64_t slot, std::uint64_t previous_sequence,
                             std::uint64_t skipped = 0, std::uint64_t pending = 0) {
    LiveFrameSchedule frame;
    frame.cadence_slot = slot;
    frame.skipped = skipped;
    frame.pending_skipped = pending;
    frame.previous_sequence = previous_sequence;
    auto position = resolve_live_timeline_position(live_timeline_of(prepared_->request.project),
                                                   0.0, 30, slot);
    EXPECT_TRUE(position);
    frame.position = *position;
    frame.items = stack_;
    frame.render_start = read_monotonic_clock();
    frame.render_started_unix_ms = 1.7e12;
    return frame;
  }

  shell::LiveRenderPumpRunStatus status() { return shell::read_live_pump_run_status(*run_); }

  // A native Canvas Output target (id 7) that stages every frame as its pending candidate;
  // the test sets what the offer does.
  void stage_canvas_output_candidates() {
    canvas_output_.target = [] { return std::optional<std::uint64_t>(7); };
    canvas_output_.stage = [](std::uint64_t, bool, std::uint64_t, std::string_view,
                              const MaterializedLiveFrame&) {
      return LiveCanvasOutput::Staged{CanvasOutputStagingAnswer::pending_candidate, {}};
    };
    canvas_output_.withdraw = [](std::string_view) {};
  }

  // Starts a run on the native presenter, renders its first frame and takes the frame out of
  // the mailbox; nothing (with the failure recorded) when the frame did not get there.
  std::optional<np::MailboxWork> first_native_frame() {
    start(shell::NativePresentTransport{kSession, np::snapshot_identity(presentation_.identity).epoch,
                                        kNonce});
    auto first = step_(schedule(0, 0));
    if (!first) {
      ADD_FAILURE() << first.error().message;
      return std::nullopt;
    }
    EXPECT_EQ(first->kind, LiveFrameStepOutcome::Kind::published);
    EXPECT_TRUE(presentation_.mailbox()->summary().frame_pending);
    auto work = presentation_.mailbox()->take();
    if (!work || !work->frame) {
      ADD_FAILURE() << "the mailbox holds no frame";
      return std::nullopt;
    }
    return work;
  }

  TestEditorRing ring_{65536};
  shell::LiveRenderPumpRuntimeState state_{ring_.ring};
  image::ImageStateManager images_;
  renderer::EffectCache cache_;
  RecordingFramework framework_;
  np::NativePresentation presentation_{std::make_shared<np::NativePresentMailbox>()};
  std::shared_ptr<const shell::LiveStackItems> stack_ = brightened_stack();
  std::shared_ptr<PreparedLivePumpRun> prepared_;
  std::shared_ptr<shell::LivePumpRun> run_;
  LiveFrameStep step_;
  LiveCanvasOutput canvas_output_;  // the Canvas Output the run's frames reach; none by default
};

}  // namespace quorvane::live::testing
