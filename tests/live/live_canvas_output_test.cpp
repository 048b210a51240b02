// A native run's frames reaching a natively presented Canvas Output through the producer
// path: each published frame is staged for the run and accepted onto the Canvas Output's
// presenter (a stand-in that takes every job) in the frame's commit, the accept is the run's
// drain, and a drain left from another activation is asked before the next frame.
#include "live/live_canvas_output.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/pass_support.h"
#include "live_frame_step_fixture.h"
#include "native_present/surface_stand_in.h"
#include "output_presenter/presenter.h"
#include "realtime_output/canvas_output_presenter.h"
#include "realtime_output/native_scheduling.h"
#include "realtime_output/stand_ins.h"
#include "realtime_output/staging.h"

namespace quorvane::live {
namespace {

namespace np = quorvane::native_present;
namespace rto = quorvane::realtime_output;
namespace op = quorvane::output_presenter;
using shell::LivePumpCounter;
using testing::reports_of;

// A drain that answers what it was given.
struct FixedDrain final : shell::CanvasOutputDrain {
  // Returns the same answer however often it is asked, so a test can choose whether the drain ends
  // cleanly (nullopt) or fails with a text.
  explicit FixedDrain(std::optional<std::string> error) : error(std::move(error)) {}
  std::optional<std::string> outcome() override { return error; }
  std::optional<std::string> error;
};

class LiveCanvasOutputTest : public testing::LiveFrameStepTest {
protected:
  // The base fixture is set up first, and the Canvas Output is then put in place before a test
  // starts a run.
  void SetUp() override {
    LiveFrameStepTest::SetUp();
    canvas_output_ = live_canvas_output(output_);
  }

  // A running native run whose frames go to the editor's presenter.
  void start_native() {
    // The epoch is read from the presentation's current identity at the moment of the start, so
    // the transport names the presentation that exists now.
    start(shell::NativePresentTransport{
        testing::kSession, np::snapshot_identity(presentation_.identity).epoch, testing::kNonce});
  }

  // The binding is a shared pointer behind a lock; null means the run has no accepted Canvas
  // Output frame left to wait for.
  bool drain_held() { return *run_->canvas_output_binding.lock_ignoring_poison() != nullptr; }

  std::shared_ptr<rto::RealtimeOutputState> output_ = std::make_shared<rto::RealtimeOutputState>();
  std::shared_ptr<rto::testing::ImmediatePresenter> presenter_ =
      std::make_shared<rto::testing::ImmediatePresenter>();
};

// Follows one frame through the whole native path: staged, accepted onto the presenter, handed to
// the editor, reported, counted and finally drained. The second step then shows that the run goes
// on with the next sequence after its drain was taken.
TEST_F(LiveCanvasOutputTest, ANativeFrameIsAcceptedOntoTheCanvasOutputPresenterByItsRun) {
  rto::testing::open_activation(*output_, presenter_);
  start_native();
  auto first = step_(schedule(0, 0));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->kind, LiveFrameStepOutcome::Kind::published);

  // The Canvas Output's presenter has the frame: the stack's output, as bytes.
  ASSERT_EQ(presenter_->jobs.size(), 1u);
  // The job's owner is the activation's generation, not the run id; the run id is the owner only
  // while the frame is staged.
  EXPECT_EQ(presenter_->jobs[0].owner, rto::testing::kGeneration);
  EXPECT_EQ(presenter_->jobs[0].sequence, 1u);
  EXPECT_EQ(presenter_->jobs[0].width, 64u);
  EXPECT_EQ(presenter_->jobs[0].height, 48u);
  const auto* bytes = std::get_if<rto::RgbaBytes>(&presenter_->payloads[0]);
  ASSERT_NE(bytes, nullptr);
  // 64 x 48 pixels at 4 bytes each make 12288 bytes, so the rows are tightly packed.
  ASSERT_EQ(bytes->bytes.size(), 64u * 48u * 4u);
  EXPECT_GT(bytes->bytes[0], 100);
  // Accepting a frame takes it out of the staged list; a leftover here would be a frame that
  // nobody resolves.
  EXPECT_TRUE(rto::testing::staged_candidates(*output_).empty());
  // The editor's presenter has it too.
  EXPECT_TRUE(presentation_.mailbox()->summary().frame_pending);

  const auto reports = reports_of(framework_);
  ASSERT_EQ(reports.size(), 1u);
  // Resolved without a candidate tells the page that the run has already accepted the frame and
  // that there is nothing left for it to accept.
  EXPECT_EQ(reports[0].realtimeOutputResolved, true);
  EXPECT_FALSE(reports[0].realtimeOutputCandidate);
  const auto s = status();
  EXPECT_EQ(s.counter(LivePumpCounter::renderedFrames), 1u);
  // The frame went to the editor as bytes, and the Canvas Output got its copy without a readback
  // counted for it.
  EXPECT_EQ(s.counter(LivePumpCounter::editorNativeByteSubmissions), 1u);
  EXPECT_EQ(s.counter(LivePumpCounter::outputReadbacks), 0u);

  // The accept is the run's drain: asking it waits for the presenter's completion of the
  // frame, and a clean end drops it.
  ASSERT_TRUE(drain_held());
  // Taking the outcome asks the held drain. nullopt means that the frame completed without an
  // error, and the wait recorded below is the proof that the drain was asked at all.
  EXPECT_EQ(shell::take_live_pump_run_outcome(*run_), std::nullopt);
  ASSERT_EQ(presenter_->waits.size(), 1u);
  EXPECT_EQ(presenter_->waits[0].owner, rto::testing::kGeneration);
  EXPECT_EQ(presenter_->waits[0].epoch, rto::testing::kGeneration);
  EXPECT_EQ(presenter_->waits[0].sequence, 1u);
  // The wait is bounded by the ticket limit, so ending a run cannot hang forever on this
  // completion.
  EXPECT_EQ(presenter_->waits[0].limit, rto::kTicketWaitLimit);
  EXPECT_FALSE(drain_held());

  auto second = step_(schedule(1, 1));
  ASSERT_TRUE(second && second->kind == LiveFrameStepOutcome::Kind::published);
  ASSERT_EQ(presenter_->jobs.size(), 2u);
  EXPECT_EQ(presenter_->jobs[1].sequence, 2u);
  // The single wait is still the one made by taking the outcome above; the second step added none.
  EXPECT_EQ(presenter_->waits.size(), 1u) << "a drain of the shown activation is not asked";
}

// Covers the other transport. With shared buffers the step only stages the frame and names it in
// its report; the presenter gets a job when the page resolves that candidate, not before.
TEST_F(LiveCanvasOutputTest, ASharedBufferFrameWaitsAsTheCandidateThePageAccepts) {
  rto::testing::open_activation(*output_, presenter_);
  start(shell::WindowsSharedBufferTransport{std::string(testing::kDocument)});
  auto published = step_(schedule(0, 0));
  ASSERT_TRUE(published) << published.error().message;
  ASSERT_EQ(published->kind, LiveFrameStepOutcome::Kind::published);

  // The identity is built from the run id and the frame sequence, so the test can work out the
  // name the page will receive for frame 1.
  const std::string candidate = live_frame_candidate_identity(run_->run_id, 1);
  const auto reports = reports_of(framework_);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].realtimeOutputCandidate, candidate);
  EXPECT_FALSE(reports[0].realtimeOutputResolved);
  {
    // The guard exists only inside this block, so the state is unlocked again before the page's
    // accept is played below.
    auto core = output_->lock_main();
    ASSERT_EQ(core->staged_frames.size(), 1u);
    EXPECT_EQ(core->staged_frames[0].origin, rto::RealtimeOutputFrameOrigin::LiveScheduled);
    EXPECT_EQ(core->staged_frames[0].owner, run_->run_id);
  }
  // The run does not accept it itself; the page does.
  EXPECT_TRUE(presenter_->jobs.empty());
  // No drain is bound, because the run has accepted nothing whose completion it would have to wait
  // for.
  EXPECT_FALSE(drain_held());
  // Plays the page's part: passing true accepts the candidate, which is what turns the staged
  // frame into a presenter job.
  EXPECT_TRUE(rto::resolve_realtime_output_frame(output_.get(), candidate, true));
  ASSERT_EQ(presenter_->jobs.size(), 1u);
  EXPECT_EQ(presenter_->jobs[0].width, 64u);
}

// A missing Canvas Output is no failure. The frame is still published to the editor, and the
// report carries neither a resolution nor a candidate.
TEST_F(LiveCanvasOutputTest, WithoutANativelyShownCanvasOutputNothingIsStaged) {
  struct Row {
    const char* name;
    bool open;
    bool presenter;
  };
  // The closed row has to come first: both rows share one output state, and opening the activation
  // is not undone between them.
  for (const Row row : {Row{"closed", false, false}, Row{"no presenter bound", true, false}}) {
    SCOPED_TRACE(row.name);
    if (row.open) rto::testing::open_activation(*output_, row.presenter ? presenter_ : nullptr);
    start_native();
    // The recorder is shared by both rows; without the clear, the second row would also find the
    // first row's report and the count of one would fail.
    framework_.events.clear();
    auto published = step_(schedule(0, 0));
    ASSERT_TRUE(published && published->kind == LiveFrameStepOutcome::Kind::published);
    const auto reports = reports_of(framework_);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].realtimeOutputResolved);
    EXPECT_FALSE(reports[0].realtimeOutputCandidate);
    EXPECT_TRUE(rto::testing::staged_candidates(*output_).empty());
    EXPECT_FALSE(drain_held());
  }
  EXPECT_TRUE(presenter_->jobs.empty());
}

// Refused is a normal outcome of the step, not an error, so the run survives it. It has to be
// decided before the frame goes to the editor; otherwise the editor would show a frame that was
// neither reported nor counted.
TEST_F(LiveCanvasOutputTest, ABusyCanvasOutputRefusesTheFrameBeforeItIsHandedOff) {
  presenter_->capacity = 0;
  rto::testing::open_activation(*output_, presenter_);
  start_native();
  auto refused = step_(schedule(0, 0));
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->kind, LiveFrameStepOutcome::Kind::refused);
  EXPECT_FALSE(presentation_.mailbox()->summary().frame_pending);
  EXPECT_TRUE(reports_of(framework_).empty());
  EXPECT_EQ(status().counter(LivePumpCounter::renderedFrames), 0u);
}

// Unlike a busy output, a presenter that rejects the job fails the step and gives the run a stop
// reason. By then the editor already holds the frame, so the failure also has to undo that
// hand-off, the staging and the drain.
TEST_F(LiveCanvasOutputTest, APresenterRefusalEndsTheRunWithItsText) {
  presenter_->refusal = "native enqueue rejected: queue full";
  rto::testing::open_activation(*output_, presenter_);
  start_native();
  auto failed = step_(schedule(0, 0));
  ASSERT_FALSE(failed);
  // The presenter's own text arrives unchanged, with no prefix added on the way.
  EXPECT_EQ(failed.error().message, "native enqueue rejected: queue full");
  EXPECT_EQ(failed.error().reason, shell::LivePumpStopReason::presentFailed);
  EXPECT_TRUE(reports_of(framework_).empty());
  EXPECT_EQ(status().counter(LivePumpCounter::renderedFrames), 0u);
  EXPECT_TRUE(rto::testing::staged_candidates(*output_).empty());
  EXPECT_FALSE(drain_held());
  // The frame given to the editor's presenter was let go.
  auto work = presentation_.mailbox()->take();
  // The work item is still in the mailbox, but its completion is marked abandoned, so whoever
  // waits on it gets an end instead of waiting for a present.
  ASSERT_TRUE(work && work->frame);
  EXPECT_EQ(work->frame->completion->state(), np::NativePresentCompletion::State::abandoned);
}

// Each row publishes one frame to obtain a real drain, closes the Canvas Output and swaps in a
// drain with a fixed answer. The next step must ask that drain first: a clean answer drops it and
// the frame is published, while an error ends the run before the frame goes out.
TEST_F(LiveCanvasOutputTest, ADrainLeftFromAnotherActivationIsAskedBeforeTheNextFrame) {
  struct Row {
    const char* name;
    std::optional<std::string> error;  // the drain's answer
  };
  rto::testing::open_activation(*output_, presenter_);
  for (const Row& row : {Row{"clean", std::nullopt}, Row{"failed", "presenter is closed"}}) {
    SCOPED_TRACE(row.name);
    // The previous row left the output closed, and without reopening it the first step would bind
    // no drain.
    output_->lock_main()->open = true;
    start_native();
    ASSERT_TRUE(step_(schedule(0, 0)));
    ASSERT_TRUE(drain_held());
    // The Canvas Output goes; the drain of its last frame answers `error`.
    output_->lock_main()->open = false;
    *run_->canvas_output_binding.lock_ignoring_poison() = std::make_shared<FixedDrain>(row.error);

    auto next = step_(schedule(1, 1));
    if (!row.error) {
      // The frame is published although the Canvas Output is closed, because only the old drain's
      // answer could have stopped it.
      ASSERT_TRUE(next) << next.error().message;
      EXPECT_EQ(next->kind, LiveFrameStepOutcome::Kind::published);
      EXPECT_FALSE(drain_held());
    } else {
      ASSERT_FALSE(next);
      // The drain's text becomes the failure's message as it stands.
      EXPECT_EQ(next.error().message, *row.error);
      EXPECT_EQ(next.error().reason, shell::LivePumpStopReason::presentFailed);
    }
  }
}

// A GPU-resident frame of `width` x `height` whose buffer holds `pixels` (whatever their
// count).
LiveRenderedFrame resident_frame(const gpu::GpuContext& context, std::uint32_t width,
                                 std::uint32_t height, const std::vector<std::uint8_t>& pixels,
                                 std::uint8_t color_space) {
  LiveRenderedFrame frame;
  frame.frame.residency = gpu::FrameResidency::gpu_resident;
  frame.frame.width = width;
  frame.frame.height = height;
  // The recorded size is that of `pixels`, not width x height x 4, which lets a test build a frame
  // whose buffer disagrees with its dimensions.
  frame.frame.buffer = gpu::LayerBuffer(
      gpu::make_gpu_buffer_with(context, pixels,
                                gpu::wgpu::BufferUsage::Storage | gpu::wgpu::BufferUsage::CopyDst |
                                    gpu::wgpu::BufferUsage::CopySrc,
                                "quorvane.test.live_resident_frame"),
      pixels.size());
  frame.color_space = color_space;
  return frame;
}

// A GPU-resident frame reaches the Canvas Output as its buffer: staged under its candidate and
// accepted onto the presenter as the same GPU buffer, with no bytes read back; a buffer of
// another size is a staging error, and without a shown Canvas Output nothing is staged.
TEST(LiveCanvasOutputResident, AResidentFrameIsStagedAndAcceptedAsItsGpuBuffer) {
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  struct Row {
    const char* name;
    bool open;
    std::uint64_t bytes;
    CanvasOutputStagingAnswer answer;
    std::string error;
  };
  // 20 x 10 RGBA needs 800 bytes. The mismatch row adds 4, one pixel too many, and both numbers
  // appear in the expected error text.
  const Row rows[] = {
      {"staged", true, 20 * 10 * 4, CanvasOutputStagingAnswer::pending_candidate, ""},
      {"size mismatch", true, 20 * 10 * 4 + 4, CanvasOutputStagingAnswer::error,
       "resident realtime output buffer size 804 != 800 for 20x10 RGBA"},
      {"closed", false, 20 * 10 * 4, CanvasOutputStagingAnswer::not_staged, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own state and presenter, so a frame staged by one row cannot satisfy the
    // checks of the next.
    auto output = std::make_shared<rto::RealtimeOutputState>();
    auto presenter = std::make_shared<rto::testing::ImmediatePresenter>();
    if (row.open) rto::testing::open_activation(*output, presenter);
    const LiveCanvasOutput canvas = live_canvas_output(output);
    const LiveRenderedFrame frame =
        resident_frame(**context, 20, 10, std::vector<std::uint8_t>(row.bytes, 7), 1);
    const std::string candidate = live_frame_candidate_identity(3, 1);
    const auto staged = canvas.stage_resident(rto::testing::kGeneration, true, 3, candidate, frame);
    EXPECT_EQ(staged.answer, row.answer);
    EXPECT_EQ(staged.error, row.error);
    // Only a pending candidate can be offered; for the other answers it is enough that no partial
    // entry stayed behind.
    if (row.answer != CanvasOutputStagingAnswer::pending_candidate) {
      EXPECT_TRUE(rto::testing::staged_candidates(*output).empty());
      continue;
    }
    {
      auto core = output->lock_main();
      ASSERT_EQ(core->staged_frames.size(), 1u);
      // This frame is marked LiveProducer and is accepted by its own run through offer; the
      // shared-buffer frame above is marked LiveScheduled and waits for the page.
      EXPECT_EQ(core->staged_frames[0].origin, rto::RealtimeOutputFrameOrigin::LiveProducer);
      EXPECT_EQ(core->staged_frames[0].owner, 3u);
    }
    // The offer names the same owner, 3, and the same candidate that the frame was staged with.
    auto offered = canvas.offer(3, candidate);
    ASSERT_TRUE(offered) << offered.error();
    EXPECT_NE(offered->drain, nullptr);
    ASSERT_EQ(presenter->jobs.size(), 1u);
    EXPECT_EQ(presenter->jobs[0].width, 20u);
    EXPECT_EQ(presenter->jobs[0].height, 10u);
    EXPECT_EQ(presenter->jobs[0].color_space, 1);
    // The payload holds either bytes or a resident frame; getting the resident alternative shows
    // that no conversion to bytes took place.
    const auto* taken = std::get_if<rto::GpuResident>(&presenter->payloads[0]);
    ASSERT_NE(taken, nullptr);
    ASSERT_NE(taken->frame, nullptr);
    // Compares buffer identity, not content, so a GPU copy with equal pixels would fail here too.
    EXPECT_TRUE(taken->frame->buffer.same_buffer(frame.frame.buffer));
  }
}

// On the GPU: a resident frame staged for the Canvas Output and accepted by its run is drawn
// by a Canvas Output presenter on lavapipe straight from the frame's buffer (20 x 10 fitted
// into a 64 x 64 window: rows 16 to 47), and the run's drain answers its completion.
TEST(LiveCanvasOutputResident, TheCanvasOutputPresenterDrawsTheResidentFrame) {
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  // The presenter keeps working against this surface through a plain pointer, so the surface is
  // declared before it and must outlive it until the shutdown at the end.
  np::Surface surface;
  op::WindowsPresenterStartRequest request;
  request.timeout_seconds = 10;
  request.host = &surface;
  // The presenter is started under the same generation that open_activation and the staging below
  // use, so all of them speak of one activation.
  request.activation = request.session = rto::testing::kGeneration;
  request.initial_width = request.initial_height = 64;
  auto started = op::start_native_surface_presenter(request, {});
  ASSERT_TRUE(started) << started.error().text();
  auto output = std::make_shared<rto::RealtimeOutputState>();
  rto::testing::open_activation(*output, std::make_shared<rto::OutputPresenterAdapter>(*started));
  const LiveCanvasOutput canvas = live_canvas_output(output);

  std::vector<std::uint8_t> pixels;
  // One distinct colour with unequal channels, so that swapped red and blue would show up in the
  // probes.
  for (int i = 0; i < 20 * 10; ++i) pixels.insert(pixels.end(), {200, 40, 90, 255});
  const LiveRenderedFrame frame = resident_frame(**context, 20, 10, pixels, 0);
  const std::string candidate = live_frame_candidate_identity(3, 1);
  ASSERT_EQ(canvas.stage_resident(rto::testing::kGeneration, true, 3, candidate, frame).answer,
            CanvasOutputStagingAnswer::pending_candidate);
  auto offered = canvas.offer(3, candidate);
  ASSERT_TRUE(offered && offered->drain);
  // Asking the drain waits for the frame's completion. It has to come before the counters and the
  // surface are read, which could otherwise still be without the frame.
  EXPECT_EQ(offered->drain->outcome(), std::nullopt);
  EXPECT_EQ(started->record->resident_jobs.load(), 1u);
  EXPECT_EQ(started->record->byte_jobs.load(), 0u);
  {
    // The presenter writes to the surface as well, so the images are read under its mutex.
    std::lock_guard lock(surface.mutex);
    ASSERT_FALSE(surface.presented.empty());
    const op::PresentedImage& image = surface.presented.back();
    ASSERT_EQ(image.width, 64u);
    struct Probe {
      std::uint32_t y;
      std::array<std::uint8_t, 3> bgr;
    };
    // The scale is 64 / 20 = 3.2, so 10 rows become 32 and leave 16 black rows above and below.
    // Row 32 is in the middle, row 17 just inside the upper edge and row 5 in the black bar. The
    // surface stores blue first, so {200, 40, 90} reads back as {90, 40, 200}.
    for (const Probe& probe : {Probe{32, {90, 40, 200}}, Probe{17, {90, 40, 200}}, Probe{5, {0, 0, 0}}}) {
      // Rows are addressed by the image's stride, which need not equal width x 4; the probe is
      // taken at column 32, the middle of the window.
      const std::uint8_t* p = &image.bytes[std::size_t{probe.y} * image.stride + 32 * 4];
      EXPECT_EQ((std::array<std::uint8_t, 3>{p[0], p[1], p[2]}), probe.bgr) << "row " << probe.y;
    }
  }
  ASSERT_TRUE(op::shutdown_windows_output_presenter(*started, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quorvane::live
