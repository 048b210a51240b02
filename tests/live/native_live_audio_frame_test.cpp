// Live frames of a run with a native live audio program: the binding's value drives the
// rendered stack and is reported as "liveAudioValues"; a stopped capture ends the run, or the
// frame quietly when the run stopped anyway; the worker's start-up checks the program again.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "live/live_arm.h"
#include "live/live_frame_step.h"
#include "live/live_prepare.h"
#include "live_recording_framework.h"
#include "live_test_ring.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::live {
namespace {

// Drives a live frame pipeline by hand: start() registers a run with one audio binding, then each
// test calls pipeline_.startup() and feeds pipeline_.step() one schedule per frame. The session
// hands out whatever frame_ holds at that moment, so a test changes the audio by writing frame_
// between steps. Results are read back from two sides, the report events in framework_ and the
// pixels in the ring. start() has to come first, because it fills prepared_, run_ and pipeline_.
constexpr std::string_view kDocument = "doc-1";
constexpr std::string_view kPath = "brightnessContrast.brightness";

std::vector<LiveRenderPumpFrameReport> reports_of(testing::RecordingFramework& framework) {
  std::lock_guard lock(framework.mutex);
  std::vector<LiveRenderPumpFrameReport> out;
  for (const auto& e : framework.events) {
    auto report = qj::from_text<LiveRenderPumpFrameReport>(e.payload);
    EXPECT_TRUE(report) << e.payload;
    // A payload that does not parse is recorded as a test failure and left out, so the list can be
    // shorter than the events.
    if (report) out.push_back(*report);
  }
  return out;
}

class NativeLiveAudioFrameTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(ring_.install(kDocument));
    ASSERT_TRUE(images_.set_blank_canvas(64, 48, image::ColorSpace::Srgb,
                                         image::RgbaColor{100, 100, 100, 255}));
    auto items = renderer::stack_items_from_text(
        R"([{"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":0,)"
        R"("parameters":{"brightnessContrast":{"brightness":0,"contrast":0}}}])");
    ASSERT_TRUE(items) << items.error();
    stack_ = std::make_shared<const shell::LiveStackItems>(*items);
    // The lambda reads frame_ through this at each call. An empty frame_ stands for a capture that
    // has not analysed anything yet.
    session_->latest_frame = [this]() -> std::expected<std::optional<records::LiveAudioFrame>, std::string> {
      return frame_;
    };
  }

  // A running shared-buffer run whose program binds the brightness to "rms" (attack 0, range
  // 0..100); `track_id` names the track the binding asks for.
  void start(std::string track_id = "t-bright") {
    auto prepared = std::make_shared<PreparedLivePumpRun>();
    prepared->request.scale = 1.0f;
    prepared->request.targetFps = 30;
    prepared->request.project.duration = 10;
    prepared->request.project.frameRate = 30;
    project::export_request::AnimationTrack track;
    // The track keeps this id whatever track_id says, so start("t-missing") gives a binding
    // without a matching track.
    track.id = "t-bright";
    track.effectId = "bc";
    track.parameterPath = std::string(kPath);
    prepared->request.project.tracks.push_back(track);
    NativeLiveAudioBinding b;
    b.instanceId = "brightness-rms";
    b.trackId = std::move(track_id);
    b.targetId = "bc";
    b.parameterPath = std::string(kPath);
    b.endTimeSeconds = 10;
    b.range = {0.0, 100.0};
    // With attack 0 and gain 1 the level is the raw rms, unsmoothed, which lets the tests expect
    // exact values from the first frame.
    b.source.envelope = {0, 0, 1, 0};
    b.amplitudePct = 100;
    prepared->request.liveAudioProgram = NativeLiveAudioProgram{{b}};
    prepared->live_audio_session = session_;
    // Read after SetUp has put the canvas in, so the run carries the generation of the image it is
    // to render.
    prepared->source_generation = images_.generation();
    auto registered = shell::register_live_pump_run(
        state_, shell::WindowsSharedBufferTransport{std::string(kDocument)}, stack_, prepared);
    ASSERT_TRUE(registered);
    run_ = registered->run;
    {
      // The status is written under its own mutex, and the inner block releases the lock before
      // the ring is claimed.
      std::lock_guard lock(run_->status().mutex);
      run_->status().status.phase = shell::LivePumpPhase::running;
    }
    // The claim names the run by its run_id, which is known only once the registration above has
    // succeeded.
    ASSERT_TRUE(shared_frames::claim_shared_frame_ring(*ring_.ring, kDocument, run_->run_id));
    prepared_ = prepared;
    LiveFrameStepServices services;
    // The services hold plain pointers to fixture members, so the pipeline must not be used after
    // the fixture is gone.
    services.image_state = &images_;
    services.effect_cache = &cache_;
    services.framework = &framework_;
    services.editor_ring = ring_.ring.get();
    pipeline_ = make_live_frame_pipeline(prepared_, run_, services);
  }

  LiveFrameSchedule schedule(std::uint64_t slot, std::uint64_t previous_sequence) {
    LiveFrameSchedule frame;
    frame.cadence_slot = slot;
    frame.previous_sequence = previous_sequence;
    // The position follows from the slot at 30 frames per second, so slot 1 lies 1/30 s into the
    // 10 s timeline.
    auto position = resolve_live_timeline_position(live_timeline_of(prepared_->request.project),
                                                   0.0, 30, slot);
    // EXPECT rather than ASSERT: the bare return in ASSERT does not compile in a function that
    // returns a value.
    EXPECT_TRUE(position);
    frame.position = *position;
    frame.items = stack_;
    frame.cadence_start = read_monotonic_clock();
    frame.render_start = frame.cadence_start;
    frame.render_started_unix_ms = 1.7e12;
    return frame;
  }

  // The first pixel of the frame in ring slot `slot`.
  std::uint8_t first_red(std::size_t slot) {
    auto locked = ring_.ring->lock_ignoring_poison();
    EXPECT_TRUE(*locked);
    // The pixels start right after the slot's header. The canvas is grey, with 100 in red, green
    // and blue.
    return (*locked)->slots.at(slot).memory[shared_frames::kSharedFrameHeaderBytes];
  }

  // Must stay declared before state_, whose initialiser reads ring_.ring; members are built in the
  // order of their declaration.
  testing::TestEditorRing ring_{65536};
  shell::LiveRenderPumpRuntimeState state_{ring_.ring};
  image::ImageStateManager images_;
  renderer::EffectCache cache_;
  testing::RecordingFramework framework_;
  std::shared_ptr<const shell::LiveStackItems> stack_;
  std::shared_ptr<LiveAudioCaptureSession> session_ = std::make_shared<LiveAudioCaptureSession>();
  std::optional<records::LiveAudioFrame> frame_;
  std::shared_ptr<PreparedLivePumpRun> prepared_;
  std::shared_ptr<shell::LivePumpRun> run_;
  // Declared last and so destroyed first, while the image state, cache and framework it points to
  // still exist.
  LiveFramePipeline pipeline_;
};

TEST_F(NativeLiveAudioFrameTest, TheBindingsValueIsRenderedAndReported) {
  start();
  auto started = pipeline_.startup();
  ASSERT_TRUE(started && *started);

  // No analysis frame yet: keyframes only, and an empty list.
  auto first = pipeline_.step(schedule(0, 0));
  ASSERT_TRUE(first) << first.error().message;
  frame_.emplace();
  frame_->rms = 0.5f;
  frame_->analysisTimeSecs = 1;
  // Each step is given the sequence of the frame before it; the first step of a run passes 0.
  auto second = pipeline_.step(schedule(1, first->sequence));
  ASSERT_TRUE(second) << second.error().message;
  // Silence again: the value falls back to the baseline.
  frame_->rms = 0;
  // The analysis time has to move forwards here, since a clock that goes back resets the bindings.
  frame_->analysisTimeSecs = 1.1;
  auto third = pipeline_.step(schedule(2, second->sequence));
  ASSERT_TRUE(third) << third.error().message;

  const auto reports = reports_of(framework_);
  ASSERT_EQ(reports.size(), 3u);
  ASSERT_TRUE(reports[0].liveAudioValues);
  EXPECT_TRUE(reports[0].liveAudioValues->empty());
  ASSERT_TRUE(reports[1].liveAudioValues);
  ASSERT_EQ(reports[1].liveAudioValues->size(), 1u);
  const NativeLiveAudioValue& v = reports[1].liveAudioValues->front();
  EXPECT_EQ(v.instanceId, "brightness-rms");
  EXPECT_EQ(v.targetId, "bc");
  EXPECT_EQ(v.parameterPath, kPath);
  // Baseline 0 plus level 0.5 times the span of 100 at full amplitude gives 50.
  EXPECT_EQ(v.value, 50.0);
  ASSERT_TRUE(reports[2].liveAudioValues);
  EXPECT_EQ(reports[2].liveAudioValues->front().value, 0.0);
  // The brightened frame is lighter than the frames at the baseline.
  EXPECT_GT(first_red(1), first_red(0));
  EXPECT_EQ(first_red(2), first_red(0));
}

TEST_F(NativeLiveAudioFrameTest, AStoppedCaptureEndsTheRunUnlessItStoppedAnyway) {
  start();
  ASSERT_TRUE(pipeline_.startup());
  frame_.emplace();
  session_->stopped = true;
  // The run is still in its running phase here, so the stopped capture is an error and not an
  // ordinary end.
  auto failed = pipeline_.step(schedule(0, 0));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), render_failure("Native Live audio capture was stopped or failed"));

  ASSERT_TRUE(shell::finish_live_pump_run(run_->slot, shell::LivePumpStopReason::requested));
  // The session is still stopped; only the finished run differs from the step above, and that
  // turns the same condition into an ended outcome.
  auto quiet = pipeline_.step(schedule(1, 0));
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->kind, LiveFrameStepOutcome::Kind::ended);
  EXPECT_TRUE(reports_of(framework_).empty());
}

TEST_F(NativeLiveAudioFrameTest, TheStartUpChecksTheProgramAgainstTheRunsTracks) {
  // The registration inside start() accepts the unmatched track id, so it is startup() that has to
  // refuse it.
  start("t-missing");
  auto started = pipeline_.startup();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            render_failure("Native Live audio binding must name its exact prepared animation track"));
}

}  // namespace
}  // namespace quorvane::live
