// One live frame rendered from a small stack over a 64 x 48 source and published through the
// run's transport: the shared-frame ring of the test or a native presenter with a mailbox of
// its own, with the report, the counters, the observer slot and the source checks.
#include "live/live_frame_step.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "live/live_settlement.h"
#include "live_frame_step_fixture.h"
#include "native_present/resident_attachment.h"
#include "renderer/render/render_entry.h"
#include "renderer/resident/resident_walk.h"

namespace quorvane::live {
namespace {

using testing::brightened_stack;
using testing::kDocument;
using testing::kNonce;
using testing::kSession;
using testing::LiveFrameStepTest;
using testing::reports_of;
namespace np = native_present;
using shell::LivePumpCounter;
using shell::LivePumpPhase;

// Two steps are called by hand, the second with the first one's sequence as its previous, so the
// sequences must run 1, 2. The schedule of the second is cadence slot 3 with two deadlines skipped
// and one pending from before, which keeps the cadence slot, the ring slot and the sequence apart
// in the checks below.
TEST_F(LiveFrameStepTest, SharedBufferFramesGoIntoTheRingAndAreReportedOnce) {
  start(shell::WindowsSharedBufferTransport{std::string(kDocument)});
  auto first = step_(schedule(0, 0));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->kind, LiveFrameStepOutcome::Kind::published);
  EXPECT_EQ(first->sequence, 1u);
  auto second = step_(schedule(3, 1, 2, 1));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->sequence, 2u);

  const auto reports = reports_of(framework_);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].runId, run_->run_id);
  EXPECT_EQ(reports[0].sequence, 1u);
  // This is the index of the ring slot that holds the pixels, not the cadence slot: the second
  // frame has cadence slot 3 but lands in ring slot 1.
  EXPECT_EQ(reports[0].slot, 0);
  EXPECT_TRUE(reports[0].generation);
  EXPECT_EQ(reports[0].width, 64u);
  EXPECT_EQ(reports[0].height, 48u);
  EXPECT_FALSE(reports[0].nativePresented);
  EXPECT_FALSE(reports[0].realtimeOutputCandidate);
  EXPECT_FALSE(reports[0].realtimeOutputResolved);
  EXPECT_EQ(reports[0].renderStartedUnixMs, 1.7e12);
  EXPECT_GE(reports[0].renderMs, 0.0);
  EXPECT_EQ(reports[1].sequence, 2u);
  EXPECT_EQ(reports[1].slot, 1);
  EXPECT_EQ(reports[1].cadenceSlot, 3u);
  EXPECT_EQ(reports[1].skippedDeadlines, 3u) << "the pending skip and this frame's two";
  // Only the order of the generations is checked, because the value the ring starts from is not
  // fixed here.
  EXPECT_GT(*reports[1].generation, *reports[0].generation);
  EXPECT_EQ(run_->posted_frames.load(), 2u);

  const auto s = status();
  EXPECT_EQ(s.counter(LivePumpCounter::renderedFrames), 2u);
  EXPECT_EQ(s.counter(LivePumpCounter::editorSharedBufferWrites), 2u);
  EXPECT_EQ(s.counter(LivePumpCounter::cpuMaterializedFrames), 2u);
  // The counter takes only the second frame's own two skips, while its report says 2 + 1 = 3. The
  // pending skip is passed on in the report but is not added to the counter by the step.
  EXPECT_EQ(s.counter(LivePumpCounter::skippedDeadlines), 2u);
  EXPECT_EQ(s.counter(LivePumpCounter::editorNativeByteSubmissions), 0u);
  const auto slots = ring_.slot_statuses();
  // Nobody acknowledges the frames in this test, so both slots stay in flight. The full ring of
  // the next test builds on the same effect.
  EXPECT_EQ(slots[0], shared_frames::SharedFrameSlotStatus::in_flight);
  EXPECT_EQ(slots[1], shared_frames::SharedFrameSlotStatus::in_flight);
}

// Eight frames without an acknowledgement fill the ring, and the ninth finds no slot to write to.
// The sequence returned by each step is fed into the next schedule, as a caller has to do to keep
// the numbering going.
TEST_F(LiveFrameStepTest, ARingWithoutAFreeSlotRefusesTheFrameWithoutASequence) {
  start(shell::WindowsSharedBufferTransport{std::string(kDocument)});
  std::uint64_t sequence = 0;
  for (int i = 0; i < 8; ++i) {
    auto published = step_(schedule(i, sequence));
    ASSERT_TRUE(published && published->kind == LiveFrameStepOutcome::Kind::published);
    sequence = published->sequence;
  }
  auto refused = step_(schedule(8, sequence));
  // A full ring is an outcome and not an error: the expected holds a value whose kind is refused.
  // The frame then leaves no ninth report, and the rendered count stays at 8.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, LiveFrameStepOutcome::Kind::refused);
  EXPECT_EQ(reports_of(framework_).size(), 8u);
  EXPECT_EQ(status().counter(LivePumpCounter::renderedFrames), 8u);
}

TEST_F(LiveFrameStepTest, NativeFramesGoToTheMailboxAndTheObserverKeepsOneReportOut) {
  {
    // The mailbox holds the stack's output: the grey source brightened, as bytes.
    auto work = first_native_frame();
    // The work lives only inside this block, so the frame taken from the mailbox is destroyed
    // before the second step runs.
    ASSERT_TRUE(work);
    // The frame's source is a variant. This fixture registers no GPU walker, so the byte
    // alternative is expected, with four bytes for each pixel: 64 x 48 x 4 = 12288.
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&work->frame->source);
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(bytes->size(), 64u * 48u * 4u);
    // The grey source is 100 and the stack adds brightness 40, so the first channel has to rise;
    // the exact value is left to the renderer. Byte 3 is the alpha, which the correction must
    // leave at 255.
    EXPECT_GT((*bytes)[0], 100);
    EXPECT_EQ((*bytes)[3], 255);
    EXPECT_EQ(work->frame->width, 64u);
    EXPECT_EQ(work->frame->completion->state(), np::NativePresentCompletion::State::released)
        << "published";
  }
  auto second = step_(schedule(1, 1));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->sequence, 2u);

  const auto reports = reports_of(framework_);
  ASSERT_EQ(reports.size(), 1u) << "frame 2 waits for the acknowledgement of frame 1";
  EXPECT_EQ(reports[0].sequence, 1u);
  EXPECT_TRUE(reports[0].nativePresented);
  // Slot and generation describe a place in the shared ring, so a frame that went through the
  // mailbox reports neither.
  EXPECT_FALSE(reports[0].slot);
  EXPECT_FALSE(reports[0].generation);
  const auto s = status();
  // The counters follow the frames and not the reports: both frames are counted although only the
  // first report has gone out.
  EXPECT_EQ(s.counter(LivePumpCounter::renderedFrames), 2u);
  EXPECT_EQ(s.counter(LivePumpCounter::editorNativeByteSubmissions), 2u);
  EXPECT_EQ(s.counter(LivePumpCounter::cpuMaterializedFrames), 2u);

  // Acknowledging sequence 1 frees the observer. The report of frame 2, held back until now, comes
  // back as text in the result of the settlement, so the caller gets it from there and not from a
  // recorded event.
  auto settled = settle_live_render_pump_presentation(
      state_, "main", {run_->run_id, 1, PresentationDisposition::presented, std::nullopt});
  ASSERT_TRUE(settled && *settled);
  ASSERT_TRUE((*settled)->next_frame);
  auto next = qj::from_text<LiveRenderPumpFrameReport>(*(*settled)->next_frame);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->sequence, 2u);
  EXPECT_EQ(next->width, 64u);
}

// The native commit holds the presenter's ownership from its check to the publication: an
// epoch advance tried from another thread while the frame's Canvas Output candidate is being
// offered (inside the commit) cannot take the ownership, so it cannot change under the frame.
TEST_F(LiveFrameStepTest, TheNativeOwnershipCannotChangeDuringTheCommit) {
  bool offered = false;
  bool ownership_changed = false;
  // The hooks must be set before first_native_frame, because start copies canvas_output_ into the
  // services from which the step is made. A hook set later would not reach that step.
  stage_canvas_output_candidates();
  canvas_output_.offer =
      [&](std::uint64_t, std::string_view) -> std::expected<LiveCanvasOutputOffer, std::string> {
    offered = true;
    // The attempt needs a thread of its own, since trying a standard mutex that the calling thread
    // already holds is undefined. It uses try_to_lock because the commit waits in join: a blocking
    // lock would wait for the commit while the commit waits for the thread. The join also makes
    // the write to ownership_changed visible before the offer returns.
    std::thread([&] {
      np::NativePresentIdentity& identity = presentation_.identity;
      std::unique_lock lifecycle(identity.lifecycle_mutex, std::try_to_lock);
      if (!lifecycle.owns_lock()) return;
      std::unique_lock write(identity.lock, std::try_to_lock);
      if (!write.owns_lock()) return;
      (void)np::advance_native_present_epoch(identity);
      ownership_changed = true;
    }).join();
    return LiveCanvasOutputOffer{};
  };
  auto work = first_native_frame();
  ASSERT_TRUE(work);
  // Without this check the next one would also pass if the offer had never been called.
  EXPECT_TRUE(offered);
  EXPECT_FALSE(ownership_changed);
  const auto reports = reports_of(framework_);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].realtimeOutputResolved, false);
}

// A published native frame enters the presenter's mailbox counts. When a newer frame (here
// the editor's own, posted while the Canvas Output is offered the live frame inside the
// commit) displaces it before it is released, the presenter never sees it: it counts as
// displaced.
TEST_F(LiveFrameStepTest, ANativeFrameDisplacedBeforeItsReleaseCountsAsDisplaced) {
  struct Case {
    bool displace;
    // The expected counts for one pass. Submissions stay at 1 in both cases because the editor's
    // frame is not among the pump's counts; only the displacement differs.
    std::uint64_t submissions, displacements;
  };
  // The test's mailbox counts nothing itself: these are the pump's counts alone.
  const Case cases[] = {{false, 1, 0}, {true, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.displace ? "displaced" : "not displaced");
    const std::uint64_t epoch = np::snapshot_identity(presentation_.identity).epoch;
    // Capture is switched on, the record is emptied and then keyed to the current session and
    // epoch. Both passes share one presentation, so without the reset the second would start with
    // the counts of the first.
    presentation_.diagnostics.set_capture(true);
    *presentation_.diagnostics.record().lock_ignoring_poison() = {};
    presentation_.diagnostics.rekey(kSession, epoch);
    stage_canvas_output_candidates();
    // The closure refers to the case and the epoch of this pass, so it is replaced on each turn,
    // before start copies it into the new run's services.
    canvas_output_.offer =
        [&](std::uint64_t, std::string_view) -> std::expected<LiveCanvasOutputOffer, std::string> {
      if (c.displace) {
        np::NativePresentFrame editor_frame;
        editor_frame.session = kSession;
        editor_frame.handoff_nonce = kNonce;
        editor_frame.epoch = epoch;
        // One pixel of four bytes. The width of 1 is what later tells the editor's frame from the
        // live one, which is 64 wide.
        editor_frame.source = std::vector<std::uint8_t>(4, 1);
        editor_frame.width = editor_frame.height = 1;
        EXPECT_FALSE(np::enqueue_native_frame(presentation_, std::move(editor_frame)));
      }
      return LiveCanvasOutputOffer{};
    };
    start(shell::NativePresentTransport{kSession, epoch, kNonce});
    auto published = step_(schedule(0, 0));
    ASSERT_TRUE(published) << published.error().message;
    // The step reports the frame as published in both cases: being displaced inside the commit
    // changes the presenter's counts but not the outcome.
    EXPECT_EQ(published->kind, LiveFrameStepOutcome::Kind::published);
    auto work = presentation_.mailbox()->take();
    ASSERT_TRUE(work && work->frame);
    EXPECT_EQ(work->frame->width, c.displace ? 1u : 64u) << "the frame the presenter gets";
    presentation_.mailbox()->finish(*work);

    const np::NativePresentPerformance record =
        *presentation_.diagnostics.record().lock_ignoring_poison();
    EXPECT_EQ(record.mailbox_submissions, c.submissions);
    EXPECT_EQ(record.mailbox_displacements, c.displacements);
  }
}

// The step shares prepared_ with the test, so a change to the request between two calls is seen by
// the next frame without building a new step.
TEST_F(LiveFrameStepTest, OnlyARunWithLiveAudioBindingsReportsLiveAudioValues) {
  start(shell::WindowsSharedBufferTransport{std::string(kDocument)});
  prepared_->request.liveAudioProgram = NativeLiveAudioProgram{};
  ASSERT_TRUE(step_(schedule(0, 0)));
  prepared_->request.liveAudioProgram->bindings.emplace_back();
  ASSERT_TRUE(step_(schedule(1, 1)));
  const auto reports = reports_of(framework_);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports[0].liveAudioValues) << "a program without bindings";
  // Present but empty differs from absent: one default binding is enough for the report to carry
  // the values, though that binding supplies none.
  ASSERT_TRUE(reports[1].liveAudioValues);
  EXPECT_TRUE(reports[1].liveAudioValues->empty());
}

// start stores the generation of the source in the prepared run, and replacing the canvas moves
// the current generation past it. The step compares the two before rendering and answers with the
// outcome ended, not with an error.
TEST_F(LiveFrameStepTest, AStoppedOrReplacedSourceEndsTheFrameBeforeItRenders) {
  start(shell::WindowsSharedBufferTransport{std::string(kDocument)});
  ASSERT_TRUE(images_.set_blank_canvas(64, 48, image::ColorSpace::Srgb, std::nullopt));
  auto replaced = step_(schedule(0, 0));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->kind, LiveFrameStepOutcome::Kind::ended);

  // The stored generation is brought up to date first, so that the second half can end only
  // because the run was finished, not because the source still differs.
  prepared_->source_generation = images_.generation();
  ASSERT_TRUE(shell::finish_live_pump_run(run_->slot, shell::LivePumpStopReason::superseded));
  auto stopped = step_(schedule(0, 0));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->kind, LiveFrameStepOutcome::Kind::ended);
  EXPECT_TRUE(reports_of(framework_).empty());
  EXPECT_EQ(status().counter(LivePumpCounter::renderedFrames), 0u);
}

// A source replaced after the loop's own check but before the render ends the run silently:
// no error, no frame, and no stale output, since nothing was rendered.
TEST_F(LiveFrameStepTest, ASourceReplacedJustBeforeTheRenderEndsTheLoopWithoutAStaleOutput) {
  start(shell::WindowsSharedBufferTransport{std::string(kDocument)});
  LiveLoopServices services;
  services.editor_ring = ring_.ring.get();
  services.source_generation = [this] { return images_.generation(); };
  // The loop reads source_generation before it calls the step, so replacing the canvas here falls
  // between that check and the step's own. The step answers ended, and the loop returns success.
  services.step = [&](const LiveFrameSchedule& frame) {
    EXPECT_TRUE(images_.set_blank_canvas(64, 48, image::ColorSpace::Srgb, std::nullopt));
    return step_(frame);
  };
  LivePumpStartupSignal startup;
  auto ended = run_live_render_pump({*prepared_, *run_}, services, startup);
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_TRUE(reports_of(framework_).empty());
  const auto s = status();
  EXPECT_EQ(s.counter(LivePumpCounter::renderedFrames), 0u);
  EXPECT_EQ(s.counter(LivePumpCounter::staleOutputs), 0u);
}

// Here the source changes after a frame was published, so the loop's own check finds it before the
// next frame. Unlike a change seen by the step before its render, this ends the run with an error
// and the reason renderFailed.
TEST_F(LiveFrameStepTest, TheLoopEndsTheRunWhenTheSourceIsReplacedBetweenFrames) {
  start(shell::WindowsSharedBufferTransport{std::string(kDocument)});
  int published = 0;
  LiveLoopServices services;
  services.editor_ring = ring_.ring.get();
  services.source_generation = [this] { return images_.generation(); };
  services.step = [&](const LiveFrameSchedule& frame) {
    auto outcome = step_(frame);
    // The short circuit lets the counter rise only for published frames, and the canvas is
    // replaced only after the first of them.
    if (outcome && outcome->kind == LiveFrameStepOutcome::Kind::published && ++published == 1) {
      EXPECT_TRUE(images_.set_blank_canvas(64, 48, image::ColorSpace::Srgb, std::nullopt));
    }
    return outcome;
  };
  // At 1000 frames per second the deadlines are 1 ms apart, so the loop soon comes to the check
  // that must fail.
  prepared_->request.targetFps = 1000;
  LivePumpStartupSignal startup;
  auto ended = run_live_render_pump({*prepared_, *run_}, services, startup);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, "Live render pump canvas source changed; prepare a new run");
  EXPECT_EQ(ended.error().reason, shell::LivePumpStopReason::renderFailed);
  EXPECT_EQ(published, 1);
  EXPECT_EQ(reports_of(framework_).size(), 1u);
}

// The GPU walk registered: the brightened 64 x 48 frame ends on the GPU.
class LiveResidentStepTest : public LiveFrameStepTest {
protected:
  // The base set-up runs first, then the walker is registered through a free function that is not
  // tied to this fixture. TearDown therefore has to clear it; otherwise later tests in the same
  // process that expect bytes could get GPU frames.
  void SetUp() override {
    LiveFrameStepTest::SetUp();
    renderer::register_resident_stack_walker(renderer::make_resident_stack_walker());
  }
  void TearDown() override { renderer::register_resident_stack_walker(std::nullopt); }
};

TEST_F(LiveResidentStepTest, ANativeRunHandsTheFrameOverAsItsGpuBufferWithoutAReadBack) {
  auto work = first_native_frame();
  ASSERT_TRUE(work);
  EXPECT_TRUE(std::holds_alternative<np::ResidentSource>(work->frame->source));
  EXPECT_EQ(work->frame->width, 64u);
  EXPECT_EQ(work->frame->height, 48u);
  // The variant only marks the frame as resident; the pixels are reached through the attachment,
  // which must be of the buffer kind.
  const auto* attachment =
      dynamic_cast<const np::ResidentBufferAttachment*>(work->frame->attachment.get());
  ASSERT_NE(attachment, nullptr);
  const gpu::LayerBuffer& buffer = attachment->resident_buffer();
  ASSERT_TRUE(buffer);
  // The buffer holds the stack's output: the grey source brightened.
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context) << context.error();
  // The test reads the buffer back itself to look at the pixels. This does not pass through the
  // step, so the run's read-back counters below must still be 0.
  auto pixels = gpu::read_back_layer_buffer(**context, buffer, buffer.size(), 64, 48);
  ASSERT_TRUE(pixels) << pixels.error();
  EXPECT_GT((*pixels)[0], 100);
  EXPECT_EQ((*pixels)[3], 255);

  const auto s = status();
  EXPECT_EQ(s.counter(LivePumpCounter::renderedFrames), 1u);
  EXPECT_EQ(s.counter(LivePumpCounter::gpuResidentFrames), 1u);
  EXPECT_EQ(s.counter(LivePumpCounter::editorNativeGpuSubmissions), 1u);
  EXPECT_EQ(s.counter(LivePumpCounter::editorNativeByteSubmissions), 0u);
  EXPECT_EQ(s.counter(LivePumpCounter::cpuMaterializedFrames), 0u);
  EXPECT_EQ(s.counter(LivePumpCounter::tailReadbacks), 0u);
  EXPECT_EQ(s.counter(LivePumpCounter::outputReadbacks), 0u);
}

// The ring needs bytes, so the same GPU frame is read back once. It counts both as resident and as
// materialized on the CPU, where the native run above counts only the first.
TEST_F(LiveResidentStepTest, ASharedBufferRunReadsTheGpuFrameBackForTheRing) {
  start(shell::WindowsSharedBufferTransport{std::string(kDocument)});
  auto first = step_(schedule(0, 0));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->kind, LiveFrameStepOutcome::Kind::published);
  EXPECT_EQ(ring_.slot_statuses()[0], shared_frames::SharedFrameSlotStatus::in_flight);
  const auto s = status();
  EXPECT_EQ(s.counter(LivePumpCounter::gpuResidentFrames), 1u);
  EXPECT_EQ(s.counter(LivePumpCounter::cpuMaterializedFrames), 1u);
  EXPECT_EQ(s.counter(LivePumpCounter::tailReadbacks), 1u);
  EXPECT_EQ(s.counter(LivePumpCounter::editorSharedBufferWrites), 1u);
}

TEST(LiveRenderPerf, SummaryEverySixtyFramesThenStartsOver) {
  LiveRenderPerfTotals totals;
  logging::RenderPerfUploadBatch frame;
  // One miss per frame, with 2000 microseconds as both its total and its maximum. With 3 hits and
  // 1048576 bytes (1 MiB) a frame, sixty frames give 60 misses, 180 hits and 60 MiB.
  frame.gpu_upload_miss = {1, 2000, 2000};
  frame.gpu_upload_hits = 3;
  frame.gpu_upload_bytes = 1048576;
  for (int i = 1; i < 60; ++i) EXPECT_FALSE(fold_live_render_perf(totals, frame)) << i;
  // Only the sixtieth frame is slower, so mean and maximum come apart: (59 x 2000 + 5000) / 60 =
  // 2050 microseconds, or 2.05 ms, against a maximum of 5 ms.
  frame.gpu_upload_miss = {1, 5000, 5000};
  auto fields = fold_live_render_perf(totals, frame);
  ASSERT_TRUE(fields);
  std::vector<std::string_view> names;
  for (const auto& f : *fields) names.push_back(f.name);
  // The order of the names is part of the check, since the values below are picked by position.
  // Counts are read from u, and times and sizes from d.
  EXPECT_EQ(names,
            (std::vector<std::string_view>{
                "frames", "video_gpu_upload_hits", "video_gpu_upload_misses",
                "video_gpu_upload_cpu_stage_mean_ms", "video_gpu_upload_cpu_stage_max_ms",
                "video_gpu_upload_mib", "video_gpu_encode_submit_count",
                "video_gpu_cpu_encode_submit_mean_ms", "video_gpu_cpu_encode_submit_max_ms"}));
  EXPECT_EQ((*fields)[0].u, 60u);
  EXPECT_EQ((*fields)[1].u, 180u);
  EXPECT_EQ((*fields)[2].u, 60u);
  EXPECT_DOUBLE_EQ((*fields)[3].d, (59 * 2000.0 + 5000.0) / 60 / 1000);
  EXPECT_DOUBLE_EQ((*fields)[4].d, 5.0);
  EXPECT_DOUBLE_EQ((*fields)[5].d, 60.0);
  EXPECT_EQ((*fields)[6].u, 0u);
  // With no encode calls the mean has a count of zero to divide by, and has to come out as 0.
  EXPECT_DOUBLE_EQ((*fields)[7].d, 0.0) << "no encode calls";
  // Returning the summary empties the totals, so the next frame is the first of a new sixty and
  // yields nothing.
  EXPECT_EQ(totals.frames, 0u);
  EXPECT_FALSE(fold_live_render_perf(totals, frame));
}

}  // namespace
}  // namespace quorvane::live

namespace quorvane::live {
namespace {

// A history commit that records the generations it was given and may replace the source.
struct RecordingHistory {
  std::vector<std::uint64_t> generations;
  std::function<void(std::size_t)> on_commit;  // with the number of commits so far
  // The returned function keeps a pointer to this object, which must stay in place and outlive the
  // pipeline using it. It looks up on_commit at each call, so a test may set or change the hook
  // after the pipeline is built.
  LiveHistoryCommit commit() {
    return [this](LiveTemporalFrame&,
                  std::uint64_t generation) -> std::expected<LiveHistoryCommitCounts, std::string> {
      // The generation is recorded before the hook runs, so the count passed to the hook includes
      // the current commit.
      generations.push_back(generation);
      if (on_commit) on_commit(generations.size());
      return LiveHistoryCommitCounts{1, 2, 100};
    };
  }
};

class LiveTemporalStepTest : public LiveFrameStepTest {
protected:
  // The pre-roll flag is set on the shared request after start and before the pipeline is made.
  // The test then drives the pipeline's own startup and step; the step_ that start also builds is
  // not used.
  LiveFramePipeline pipeline(bool preroll) {
    start(shell::WindowsSharedBufferTransport{std::string(kDocument)});
    prepared_->request.temporalPreroll = preroll;
    LiveFrameStepServices services;
    services.image_state = &images_;
    services.effect_cache = &cache_;
    services.framework = &framework_;
    services.editor_ring = ring_.ring.get();
    services.temporal = &temporal_;
    services.commit_history = history_.commit();
    return make_live_frame_pipeline(prepared_, run_, services);
  }
  renderer::TemporalRenderContext temporal_;
  RecordingHistory history_;
};

TEST_F(LiveTemporalStepTest, ThePrerollCommitsSixteenFramesAndTheLiveFramesGoOnFromThere) {
  auto frames = pipeline(true);
  auto went_on = frames.startup();
  ASSERT_TRUE(went_on) << went_on.error().message;
  // The value says whether the run may go on to live frames; a failure would be in the error
  // instead.
  EXPECT_TRUE(*went_on);
  ASSERT_EQ(history_.generations.size(), 16u);
  EXPECT_EQ(history_.generations.front(), 1u);
  EXPECT_EQ(history_.generations.back(), 16u);
  EXPECT_TRUE(reports_of(framework_).empty()) << "pre-roll frames are never published";
  EXPECT_EQ(status().counter(LivePumpCounter::renderedFrames), 0u);

  auto first = frames.step(schedule(0, 0));
  ASSERT_TRUE(first && first->kind == LiveFrameStepOutcome::Kind::published);
  EXPECT_EQ(history_.generations.back(), 17u);
  const auto s = status();
  // The pre-roll commits count here although they are not rendered frames. Each commit answers 1
  // capture, 2 copies and 100 bytes, so 16 + 1 commits give 17, 34 and 1700.
  EXPECT_EQ(s.counter(LivePumpCounter::temporalPreviousCaptures), 17u);
  EXPECT_EQ(s.counter(LivePumpCounter::temporalHistoryRingCopies), 34u);
  EXPECT_EQ(s.counter(LivePumpCounter::temporalHistoryRingCopyBytes), 1700u);
}

TEST_F(LiveTemporalStepTest, WithoutThePrerollNothingIsCommittedBeforeTheFirstFrame) {
  auto frames = pipeline(false);
  ASSERT_TRUE(frames.startup().value());
  EXPECT_TRUE(history_.generations.empty());
}

// The canvas is replaced from inside a commit, first in the pre-roll and then in a live frame.
// Each time the check after the commit must stop the run, with a message naming the stage.
TEST_F(LiveTemporalStepTest, ASourceReplacedAroundACommitEndsTheRunWithItsStage) {
  auto frames = pipeline(true);
  history_.on_commit = [this](std::size_t commits) {
    if (commits == 3) {
      EXPECT_TRUE(images_.set_blank_canvas(64, 48, image::ColorSpace::Srgb, std::nullopt));
    }
  };
  auto preroll = frames.startup();
  ASSERT_FALSE(preroll);
  EXPECT_EQ(preroll.error().message,
            "Live render pump canvas source changed during temporal pre-roll");
  // The third commit is recorded and then the pre-roll stops, without a fourth.
  EXPECT_EQ(history_.generations.size(), 3u);

  // With the generation brought up to date, the live frame passes the check before its render and
  // gets as far as its commit, where the new hook replaces the source again.
  prepared_->source_generation = images_.generation();
  history_.on_commit = [this](std::size_t) {
    EXPECT_TRUE(images_.set_blank_canvas(64, 48, image::ColorSpace::Srgb, std::nullopt));
  };
  auto live = frames.step(schedule(0, 0));
  // A source found changed before the render ends the frame quietly, but once history was
  // committed the same change is an error, and the frame is not reported.
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().message,
            "Live render pump canvas source changed after temporal history commit");
  EXPECT_EQ(live.error().reason, shell::LivePumpStopReason::renderFailed);
  EXPECT_TRUE(reports_of(framework_).empty());
}

}  // namespace
}  // namespace quorvane::live
