// The frame loop of a live run: its frame-rate check, the deadline wait, the slot it renders,
// the shared-buffer gate and what each frame is handed.
#include <cmath>
#include <limits>

#include "live/live_parameters.h"
#include "live_run_fixture.h"

namespace quorvane::live::testing {
namespace {

using shell::LivePumpCounter;
using shell::LivePumpStopReason;

class LiveLoopTest : public LiveRunFixture {};

// The upper bound is tried from both sides: 2e9 frames per second would need an interval of half a
// nanosecond and is refused, while 1e9 leaves exactly one nanosecond and runs. Zero, negative, NaN
// and infinite rates give no usable interval.
TEST_F(LiveLoopTest, AFrameRateThatCannotBeScheduledFailsBeforeStarted) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double fps : {0.0, -1.0, std::nan(""), inf, 2e9}) {
    SCOPED_TRACE(fps);
    const std::uint64_t id = prepare(fps);
    // The refusal shows in two places: as the error arm() returns and as a stop reason in the
    // run's status.
    EXPECT_EQ(arm(id), std::unexpected(std::string(kFrameRateUnschedulable)));
    EXPECT_EQ(status_of(id).stopReason, LivePumpStopReason::renderFailed);
  }
  EXPECT_TRUE(frames().empty());
  const std::uint64_t id = prepare(1e9);
  current_run_ = run_of(id);
  EXPECT_EQ(arm(id), true);
  EXPECT_TRUE(eventually([&] { return !frames().empty(); }));
  stop_and_settle();
  EXPECT_EQ(status_of(id).stopReason, LivePumpStopReason::requested);
}

TEST_F(LiveLoopTest, TheFirstFrameIsSlotZeroAndCarriesItsTimes) {
  const std::uint64_t id = prepare(30);
  current_run_ = run_of(id);
  ASSERT_EQ(arm(id), true);
  ASSERT_TRUE(eventually([&] { return frames().size() >= 3; }));
  stop_and_settle();
  const auto seen = frames();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The nanoseconds are dropped, so now_ms can be almost a second behind. A clock of 100.7 s gives
  // 100000, and a frame started at 100650 is still within the bound of now_ms + 1000 below.
  const double now_ms = static_cast<double>(now.tv_sec) * 1000.0;
  EXPECT_EQ(seen[0].cadence_slot, 0u);
  EXPECT_EQ(seen[0].previous_sequence, 0u);
  EXPECT_GE(seen[0].lateness_ms, 0.0);
  EXPECT_GT(seen[0].render_started_unix_ms, now_ms - 60000.0);
  EXPECT_LE(seen[0].render_started_unix_ms, now_ms + 1000.0);
  EXPECT_EQ(std::floor(seen[0].render_started_unix_ms), seen[0].render_started_unix_ms);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    // Strictly rising slots, never one twice, and each frame after its deadline.
    EXPECT_GT(seen[i].cadence_slot, seen[i - 1].cadence_slot);
    // skipped counts the slots passed over since the frame before: slot 1 followed by slot 4 must
    // report 2, since 1 + 2 + 1 = 4.
    EXPECT_EQ(seen[i].cadence_slot, seen[i - 1].cadence_slot + seen[i].skipped + 1);
    // Sequences count frames, not slots, so they rise by one even where slots were skipped.
    EXPECT_EQ(seen[i].previous_sequence, i);
    EXPECT_GE(seen[i].render_start, seen[i].deadline);
    // The timeline position comes from the slot, so a late loop drops frames but keeps time: slot
    // 45 at 30 fps is 1.5 s, however many frames were rendered before it.
    EXPECT_DOUBLE_EQ(seen[i].position.unwrapped_timeline_time_seconds,
                     static_cast<double>(seen[i].cadence_slot) / 30.0);
  }
}

TEST_F(LiveLoopTest, ARunStoppedWhileWaitingForADistantDeadlineEndsAtOnce) {
  const std::uint64_t id = prepare(1);
  current_run_ = run_of(id);
  ASSERT_EQ(arm(id), true);
  ASSERT_TRUE(eventually([&] { return frames().size() == 1; }));  // slot 0; slot 1 is 1 s away
  const auto stopped_at = std::chrono::steady_clock::now();
  stop_and_settle();
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  RecordProperty("stop_to_settled_us",
                 std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  // Far below the second the deadline was still away.
  EXPECT_LT(took, std::chrono::milliseconds(250));
  EXPECT_EQ(frames().size(), 1u);
}

TEST_F(LiveLoopTest, UnsettledSharedFramesMakeEveryDeadlineSkippedUntilThePageSettles) {
  install_editor_ring();
  // At 500 fps a deadline passes every 2 ms, so the 50 skipped ones awaited below take about a
  // tenth of a second.
  const std::uint64_t id = prepare(prepared_run(500), shared_transport());
  auto run = run_of(id);
  current_run_ = run;
  ASSERT_EQ(arm(id), true);
  ASSERT_TRUE(eventually([&] { return frames().size() == kMaxUnsettledSharedFrames; }));
  // Eight in flight: deadlines go by, counted, and nothing renders.
  ASSERT_TRUE(eventually(
      [&] { return status_of(id).counter(LivePumpCounter::skippedDeadlines) >= 50; }));
  EXPECT_EQ(frames().size(), kMaxUnsettledSharedFrames);
  // The page settles them: frames render again and the first reports the skipped deadlines.
  run->settled_frames.store(run->posted_frames.load());
  ASSERT_TRUE(eventually([&] { return frames().size() > kMaxUnsettledSharedFrames; }));
  stop_and_settle();
  const auto ninth = frames()[kMaxUnsettledSharedFrames];
  // The skips may be in either field, so the sum is checked and not the split.
  EXPECT_GE(ninth.pending_skipped + ninth.skipped, 50u);
  // A skipped deadline uses up no sequence number, whatever number of slots went by.
  EXPECT_EQ(ninth.previous_sequence, kMaxUnsettledSharedFrames);
}

// Each frame of a shared-buffer run takes the run's audio override snapshot as it is when
// the frame starts; a native run's frames never take one.
TEST_F(LiveLoopTest, SharedBufferFramesTakeTheRunsCurrentOverrideSnapshot) {
  install_editor_ring();
  // Without settling, the gate would hold the run after kMaxUnsettledSharedFrames frames, and a
  // later snapshot might reach no frame.
  settle_at_once_ = true;
  const std::uint64_t id = prepare(prepared_run(200), shared_transport());
  auto run = run_of(id);
  current_run_ = run;
  ASSERT_EQ(arm(id), true);
  const std::vector<LiveRenderPumpAudioOverrideValue> first = {{"a", "amount", 0.25}};
  ASSERT_EQ(apply_live_pump_audio_overrides(state_, "main", id, 1, first), true);
  // The pointer itself is kept, so the checks below can tell the very same table from an equal
  // copy.
  const auto installed = run->audio_overrides.lock_ignoring_poison()->values;
  const auto carries = [&](const std::shared_ptr<const shell::LiveAudioOverrideTable>& table) {
    const auto seen = frames();
    return !seen.empty() && seen.back().audio_overrides == table;
  };
  ASSERT_TRUE(eventually([&] { return carries(installed); }));
  // An empty list at a higher revision replaces the stored pointer rather than clearing the table
  // in place, which is why installed can still be read afterwards.
  ASSERT_EQ(apply_live_pump_audio_overrides(state_, "main", id, 2, {}), true);
  const auto emptied = run->audio_overrides.lock_ignoring_poison()->values;
  ASSERT_TRUE(eventually([&] { return carries(emptied); }));
  stop_and_settle();
  // The first frame may have started before the overrides were applied, so no table is accepted
  // here as well as the first one.
  EXPECT_TRUE(frames().front().audio_overrides == nullptr ||
              frames().front().audio_overrides == installed);
  EXPECT_EQ(installed->at("a").at("amount"), 0.25);  // kept by the frames that took it

  // A native run: even a snapshot stored on it directly reaches no frame.
  const std::size_t before = frames().size();
  // frames() still holds the frames of the shared-buffer run, so those of the native run start at
  // index before.
  const std::uint64_t native = prepare(prepared_run(200));
  auto native_run = run_of(native);
  current_run_ = native_run;
  native_run->audio_overrides.lock_ignoring_poison()->values = installed;
  ASSERT_EQ(arm(native), true);
  ASSERT_TRUE(eventually([&] { return frames().size() > before + 3; }));
  stop_and_settle();
  const auto seen = frames();
  for (std::size_t i = before; i < seen.size(); ++i) EXPECT_EQ(seen[i].audio_overrides, nullptr);
}

TEST_F(LiveLoopTest, ASharedBufferRunWhoseRingIsGoneEndsAsPresentFailed) {
  install_editor_ring();
  settle_at_once_ = true;
  const std::uint64_t id = prepare(prepared_run(200), shared_transport());
  current_run_ = run_of(id);
  ASSERT_EQ(arm(id), true);
  ASSERT_TRUE(eventually([&] { return !frames().empty(); }));
  shared_frames::release_shared_frame_run(rings_.editor, id);  // the claim is gone
  ASSERT_TRUE(eventually([&] { return stopped_events().size() == 1; }));
  EXPECT_EQ(stopped_events()[0].error, std::string(kSharedBufferOwnershipLost));
  EXPECT_EQ(status_of(id).stopReason, LivePumpStopReason::presentFailed);
}

TEST_F(LiveLoopTest, ReplacingTheSourceImageEndsTheRun) {
  const std::uint64_t id = prepare(200);
  current_run_ = run_of(id);
  ASSERT_EQ(arm(id), true);
  ASSERT_TRUE(eventually([&] { return !frames().empty(); }));
  // The number is raised while the run is live; the loop has to notice it and end with an error
  // instead of rendering on from another image.
  source_generation_ += 1;
  ASSERT_TRUE(eventually([&] { return stopped_events().size() == 1; }));
  EXPECT_EQ(stopped_events()[0].error, std::string(kCanvasSourceChanged));
  EXPECT_EQ(status_of(id).stopReason, LivePumpStopReason::renderFailed);
}

TEST_F(LiveLoopTest, RefusedFramesCountAsSkippedAndStaleFramesEndTheLoop) {
  std::atomic<int> calls{0};
  // The scripted step takes the place of rendering, so the test picks the outcome of each call:
  // refused, then published, then stale.
  worker_->loop = loop_with_step(
      [&](const LiveFrameSchedule& frame) -> std::expected<LiveFrameStepOutcome, LivePumpFailure> {
        const int call = ++calls;
        if (call == 1) return LiveFrameStepOutcome{LiveFrameStepOutcome::Kind::refused, 0};
        if (call == 2) {
          // The slot of the refused first call is handed on as pending. The check is for at least
          // 1 rather than exactly 1, since slow scheduling can add missed deadlines.
          EXPECT_GE(frame.pending_skipped, 1u);
          return LiveFrameStepOutcome{LiveFrameStepOutcome::Kind::published, 1};
        }
        return LiveFrameStepOutcome{LiveFrameStepOutcome::Kind::stale, 0};
      });
  const std::uint64_t id = prepare(200);
  ASSERT_EQ(arm(id), true);
  ASSERT_TRUE(eventually([&] { return stopped_events().size() == 1; }));
  EXPECT_EQ(calls.load(), 3);
  const auto status = status_of(id);
  EXPECT_GE(status.counter(LivePumpCounter::skippedDeadlines), 1u);
  EXPECT_EQ(status.counter(LivePumpCounter::staleOutputs), 1u);
  // Stale output is an ordinary end: it is counted, but reported without an error.
  EXPECT_FALSE(stopped_events()[0].error.has_value());
}

TEST_F(LiveLoopTest, AStartUpThatFindsItsRunGoneEndsWithoutStarting) {
  // The second function is the start-up step; its false means that the run is gone, which arm()
  // passes on as false and not as an error.
  worker_->loop = loop_with_step(published_step(), [] { return std::expected<bool, LivePumpFailure>(false); });
  const std::uint64_t id = prepare(30);
  EXPECT_EQ(arm(id), false);
  EXPECT_TRUE(frames().empty());
}

TEST(LiveDeadlineWait, AnswersTheDeadlineOrTheStopEvent) {
  auto stop = shell::PumpStopEvent::create();
  auto timer = shell::PumpDeadlineTimer::create();
  ASSERT_TRUE(stop && timer);
  // A deadline already passed fires at once.
  EXPECT_EQ(wait_for_live_deadline(*stop, *timer, read_monotonic_clock()), true);
  // A written stop event ends a wait for a deadline an hour away, and every later one.
  CadenceTime far = read_monotonic_clock();
  far.seconds += 3600;
  stop->signal();
  EXPECT_EQ(wait_for_live_deadline(*stop, *timer, far), false);
  EXPECT_EQ(wait_for_live_deadline(*stop, *timer, far), false);
}

TEST(LiveUnixMs, TakesWholeMillisecondsAfterTheEpoch) {
  // tv_nsec counts upwards from tv_sec even before the epoch, so {-1, 500000000} is half a second
  // before it and gives "0.5s". Fractions of a millisecond are cut: 999999999 ns adds 999 ms, and
  // {0, 999999} comes to 0 ms, which is refused just as {0, 0} is.
  struct Case {
    timespec realtime;
    std::expected<double, std::string> ms;
  } cases[] = {
      {{1, 0}, 1000.0},
      {{0, 1000000}, 1.0},
      {{1766919600, 999999999}, 1766919600999.0},
      {{0, 999999}, std::unexpected(std::string(kClockInvalidTimestamp))},
      {{0, 0}, std::unexpected(std::string(kClockInvalidTimestamp))},
      {{-1, 500000000}, std::unexpected(std::string(kClockBeforeEpoch) + "0.5s")},
      {{-3, 0}, std::unexpected(std::string(kClockBeforeEpoch) + "3s")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.realtime.tv_sec);
    EXPECT_EQ(live_unix_ms(c.realtime), c.ms);
  }
}

}  // namespace
}  // namespace quorvane::live::testing
