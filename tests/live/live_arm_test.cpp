// Arming a prepared run, the worker around its frame loop, and the clean stop of a run.
#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>

#include "live_run_fixture.h"
#include "support/thread_count.h"

namespace quorvane::live::testing {
namespace {

using shell::LivePumpPhase;
using shell::LivePumpStopReason;

// A loop that reports started and runs until its run is no longer current.
LiveFrameLoop started_until_stopped() {
  return [](const LiveWorkerPackage& p) -> std::expected<void, LivePumpFailure> {
    // The signal comes first because an arm waits for it: with this loop it answers true, while a
    // loop that ends without signalling gives false or an error. The loop then asks again after
    // each wake whether its run is still current, so a stop event alone does not end it.
    p.startup->signal({LivePumpStartupOutcome::Kind::started, {}});
    while (shell::live_pump_run_is_current(p.run->slot)) wait_for_stop_event(*p.run);
    return {};
  };
}

class LiveArmTest : public LiveRunFixture {};

TEST_F(LiveArmTest, AnswersFalseForARunThatIsNotTheCurrentPreparedOne) {
  worker_->loop = started_until_stopped();
  // Never prepared: the prepared run stays where it is.
  const std::uint64_t first = prepare();
  EXPECT_EQ(arm(first + 7), false);
  EXPECT_TRUE(state_.registry.lock_ignoring_poison()->current_run.has_value());
  EXPECT_EQ(status_of(first).phase, LivePumpPhase::prepared);
  // Armed twice: the first arm took it.
  EXPECT_EQ(arm(first), true);
  EXPECT_EQ(arm(first), false);
  // Replaced by a newer prepare.
  const std::uint64_t second = prepare();
  const std::uint64_t third = prepare();
  EXPECT_EQ(arm(second), false);
  EXPECT_EQ(status_of(second).stopReason, LivePumpStopReason::superseded);
  EXPECT_EQ(arm(third), true);
}

// The accepted range is half-open: with a duration of 10, a continuation of 9.5 arms and 10.0 is
// refused, while 0.0 is taken.
TEST_F(LiveArmTest, TakesAContinuationOnlyInsideTheProjectDuration) {
  worker_->loop = started_until_stopped();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN needs its own row because ordered comparisons with it are false, so a check written as
  // "refuse if below, refuse if above" would let it through. Minus zero compares equal to zero and
  // therefore counts as inside.
  struct Case {
    double continuation;
    bool armed;
  } cases[] = {{10.0, false}, {0.0, true},  {-0.0, true},  {9.5, true},
               {std::nan(""), false}, {inf, false}, {-inf, false}, {-0.5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.continuation);
    // The test keeps its own pointer to the prepared run because an accepted arm writes the
    // continuation into that same object, where it is read back below.
    auto prepared = prepared_run(30, 10);
    const std::uint64_t id = prepare(prepared);
    const auto answer = arm(id, c.continuation);
    if (c.armed) {
      EXPECT_EQ(answer, true);
      EXPECT_EQ(prepared->request.startTimeSeconds, c.continuation);
      EXPECT_TRUE(prepared->continuation_anchor.has_value());
    } else {
      EXPECT_EQ(answer, std::unexpected(std::string(kContinuationOutOfRange)));
      // Nothing changed: the same run still arms.
      EXPECT_EQ(status_of(id).phase, LivePumpPhase::prepared);
      EXPECT_EQ(arm(id), true);
    }
  }
}

// A token and live audio bindings must come together. One without the other is a mismatch, while a
// token that fits no armed capture has its own error, so the two refusals can be told apart.
TEST_F(LiveArmTest, BindsTheCaptureSessionExactlyWhenANativeRunHasLiveAudioBindings) {
  worker_->loop = started_until_stopped();
  auto session = std::make_shared<LiveAudioCaptureSession>();
  const auto bound_run = [&] {
    auto prepared = prepared_run();
    prepared->request.liveAudioProgram = NativeLiveAudioProgram{{NativeLiveAudioBinding{}}};
    return prepared;
  };
  const auto mismatch = std::unexpected(std::string(kLiveAudioArmMismatch));

  armed_audio_ = ArmedLiveAudioCapture{"tok", session};
  EXPECT_EQ(arm(prepare(), std::nullopt, "tok"), mismatch);  // no bindings
  EXPECT_EQ(arm(prepare(prepared_run(), shared_transport()), std::nullopt, "tok"), mismatch);
  EXPECT_EQ(arm(prepare(bound_run())), mismatch);  // bindings without a token
  EXPECT_EQ(arm(prepare(bound_run()), std::nullopt, "other"),
            std::unexpected(std::string(kLiveAudioIdentityNotArmed)));
  EXPECT_EQ(arm(prepare(bound_run()), std::nullopt, ""),
            std::unexpected(std::string(kLiveAudioIdentityNotArmed)));

  auto prepared = bound_run();
  EXPECT_EQ(arm(prepare(prepared), std::nullopt, "tok"), true);
  // Equality of shared pointers compares addresses, so the run holds this very session and not a
  // copy of it.
  EXPECT_EQ(prepared->live_audio_session, session);

  // The token still matches, but a capture that has stopped gets a different error from an unknown
  // token.
  session->stopped = true;
  EXPECT_EQ(arm(prepare(bound_run()), std::nullopt, "tok"),
            std::unexpected(std::string(kLiveAudioCaptureInactive)));
  armed_audio_.reset();
  EXPECT_EQ(arm(prepare(bound_run()), std::nullopt, "tok"),
            std::unexpected(std::string(kLiveAudioIdentityNotArmed)));
}

TEST_F(LiveArmTest, RefusesAWindowOtherThanMain) {
  const std::uint64_t id = prepare();
  // Passes another window label directly. The error repeats that label after its fixed text, and
  // the run stays prepared, so the refusal comes before the run is taken.
  EXPECT_EQ(arm_live_render_pump(state_, arm_services(), {id, {}, {}}, "realtime-output"),
            std::unexpected(std::string(kMainWindowRequired) + "realtime-output"));
  EXPECT_EQ(status_of(id).phase, LivePumpPhase::prepared);
}

// None of these loops signals started, so the arm takes its answer from how the loop ended: a
// plain return gives false, a returned failure gives its message, and an exception is caught and
// gives the panic prefix plus its text. A thrown 42 is no std::exception and has no text to read,
// hence the fixed payload wording.
TEST_F(LiveArmTest, AnswersHowTheLoopEndedBeforeItStarted) {
  struct Case {
    const char* name;
    LiveFrameLoop loop;
    std::expected<bool, std::string> answer;
    LivePumpStopReason reason;
  } cases[] = {
      {"ends", [](const LiveWorkerPackage&) -> std::expected<void, LivePumpFailure> { return {}; },
       false, LivePumpStopReason::completed},
      {"fails",
       [](const LiveWorkerPackage&) -> std::expected<void, LivePumpFailure> {
         return std::unexpected(render_failure("bindings are broken"));
       },
       std::unexpected(std::string("bindings are broken")), LivePumpStopReason::renderFailed},
      {"throws text",
       [](const LiveWorkerPackage&) -> std::expected<void, LivePumpFailure> {
         throw std::runtime_error("boom");
       },
       std::unexpected(std::string(kWorkerPanicked) + "boom"), LivePumpStopReason::renderFailed},
      {"throws a number",
       [](const LiveWorkerPackage&) -> std::expected<void, LivePumpFailure> { throw 42; },
       std::unexpected(std::string(kWorkerPanicked) + std::string(kUnknownPanicPayload)),
       LivePumpStopReason::renderFailed},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    worker_->loop = c.loop;
    // Events add up over the cases, so each case compares with the count it started from.
    const std::size_t events_before = stopped_events().size();
    const std::uint64_t id = prepare();
    EXPECT_EQ(arm(id), c.answer);
    auto run = run_of(id);
    ASSERT_TRUE(eventually([&] { return stopped_events().size() == events_before + 1; }));
    const auto event = stopped_events().back();
    EXPECT_EQ(event.run_id, id);
    // This asks whether the expected holds a value, not what the value is. The first case holds
    // false and still takes this branch, because a loop that merely ended has no error to report.
    if (c.answer) {
      EXPECT_FALSE(event.error.has_value());
    } else {
      EXPECT_EQ(event.error, c.answer.error());
    }
    EXPECT_EQ(status_of(id).stopReason, c.reason);
    EXPECT_TRUE(shell::live_pump_run_is_settled(*run));
    EXPECT_TRUE(run->terminal_frame.lock_ignoring_poison()->worker_exited);
  }
}

TEST_F(LiveArmTest, ASharedBufferRunWhoseRingIsHeldElsewhereFailsToStart) {
  install_editor_ring();
  // Owner 999 takes the ring first, so the run's own claim at arm time must fail.
  ASSERT_TRUE(shared_frames::claim_shared_frame_ring(rings_.editor, kDocument, 999));
  const std::uint64_t id = prepare(prepared_run(), shared_transport());
  EXPECT_EQ(arm(id), std::unexpected(std::string(kEditorRingClaimFailed)));
  const auto events = stopped_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].error, std::string(kEditorRingClaimFailed));
  EXPECT_NE(events[0].status.find("\"stopReason\":\"startupFailed\""), std::string::npos);
  EXPECT_EQ(status_of(id).stopReason, LivePumpStopReason::startupFailed);
  EXPECT_TRUE(shell::live_pump_run_is_settled(*run_of(id)));
  EXPECT_EQ(shell::finalize_live_pump_run(state_, id), shell::LivePumpFinalization::finalized);
  // The other run keeps the ring.
  EXPECT_EQ(rings_.editor.lock_ignoring_poison()->value().claim, 999u);
}

// A Canvas Output drain that ended with an error.
struct FailedDrain final : shell::CanvasOutputDrain {
  std::optional<std::string> outcome() override { return "the Canvas Output went away"; }
};

// The cases fix which cause of an end is reported: a supersession survives a normal end, a loop
// failure wins over a failed drain, and a failed drain is reported when the loop itself ended
// normally.
TEST_F(LiveArmTest, TheWorkerKeepsTheReasonItFindsAndTheLoopsMessage) {
  struct Case {
    const char* name;
    std::optional<std::string> loop_failure;  // after started
    bool drain_fails;
    bool superseded;
    std::optional<std::string> message;
    LivePumpStopReason reason;
  } cases[] = {
      {"normal end after supersession", {}, false, true, {}, LivePumpStopReason::superseded},
      {"failure and failed drain", "loop broke", true, false, "loop broke",
       LivePumpStopReason::renderFailed},
      {"normal end and failed drain", {}, true, false,
       std::string(kCanvasOutputDrainFailed) + "the Canvas Output went away",
       LivePumpStopReason::presentFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t events_before = stopped_events().size();
    // The loop holds this flag and the case by reference, so the iteration must outlast the loop;
    // the waits further down see to that.
    std::atomic<bool> end{false};
    worker_->loop = [&](const LiveWorkerPackage& p) -> std::expected<void, LivePumpFailure> {
      // Set before started is signalled, so the drain is in place by the time the arm returns.
      if (c.drain_fails) *p.run->canvas_output_binding.lock_ignoring_poison() =
          std::make_shared<FailedDrain>();
      p.startup->signal({LivePumpStartupOutcome::Kind::started, {}});
      if (c.superseded) {
        while (shell::live_pump_run_is_current(p.run->slot)) wait_for_stop_event(*p.run);
      } else {
        while (!end) wait_for_stop_event(*p.run);
      }
      if (c.loop_failure) return std::unexpected(render_failure(*c.loop_failure));
      return {};
    };
    const std::uint64_t id = prepare();
    ASSERT_EQ(arm(id), true);
    auto run = run_of(id);
    if (c.superseded) {
      (void)prepare();
    } else {
      // The flag goes up before the signal: a loop woken first would see it still false and go
      // back to waiting.
      end = true;
      run->stop_event.signal();
    }
    // Copies the handle out so that the lock, a temporary of this statement, is released before
    // the wait and is not held while the worker finishes.
    PresentationLatchHandle latch = *run->completion_latch.lock_ignoring_poison();
    latch->wait();
    ASSERT_TRUE(eventually([&] { return stopped_events().size() == events_before + 1; }));
    EXPECT_EQ(stopped_events().back().error, c.message);
    EXPECT_EQ(shell::read_live_pump_run_status(*run).stopReason, c.reason);
    const auto discarded = this->discarded();
    // The first case prepares a second run, so the count is taken for this id alone: one discard,
    // neither missed nor repeated.
    EXPECT_EQ(std::count(discarded.begin(), discarded.end(), id), 1);  // a native run
  }
}

TEST_F(LiveArmTest, AStoppedAndFinalisedRunLeavesNothingBehind) {
  install_editor_ring();
  // The run's worker names itself so; a count of every thread would also see pool threads
  // that a busy machine starts meanwhile. The detached workers of the earlier tests' runs may
  // still be ending: the count starts once they have.
  const auto workers = [] { return test_support::thread_count("quorvane-live-r"); };
  ASSERT_TRUE(eventually([&] { return workers() == 0; }));
  const std::uint64_t id = prepare(prepared_run(30), shared_transport());
  // A weak pointer lets the test see the run destroyed without keeping it alive itself.
  std::weak_ptr<shell::LivePumpRun> weak = run_of(id);
  current_run_ = weak;
  ASSERT_EQ(arm(id), true);
  EXPECT_EQ(rings_.editor.lock_ignoring_poison()->value().claim, id);
  // The worker names itself on its own thread, which may run only after the arm has answered.
  EXPECT_TRUE(eventually([&] { return workers() == 1; }));
  ASSERT_TRUE(eventually([&] { return !frames().empty(); }));

  stop_and_settle();
  EXPECT_EQ(status_of(id).stopReason, LivePumpStopReason::requested);
  EXPECT_EQ(shell::finalize_live_pump_run(state_, id), shell::LivePumpFinalization::finalized);
  EXPECT_FALSE(run_of(id));
  // Finalising takes the run out of the registry, but another holder such as the worker may let go
  // a little later, hence the polling.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  EXPECT_TRUE(eventually([&] { return workers() == 0; }));
  EXPECT_EQ(shell::live_pump_threads_alive(), 0u);
  EXPECT_EQ(stopped_events().size(), 1u);
  EXPECT_FALSE(rings_.editor.lock_ignoring_poison()->value().claim.has_value());
}

// The drain meets two kinds of run: one that was armed and has lost its current place, and one
// that is current but has no worker.
TEST_F(LiveArmTest, TheExitDrainStopsEveryRunAndWaitsForTheWorkers) {
  worker_->loop = started_until_stopped();
  const std::uint64_t armed = prepare();
  ASSERT_EQ(arm(armed), true);
  const std::uint64_t waiting = prepare();  // supersedes the armed run, never armed itself
  ASSERT_EQ(arm(waiting + 1), false);
  EXPECT_TRUE(drain_live_render_pump_at_exit(state_, {}));
  EXPECT_EQ(shell::live_pump_threads_alive(), 0u);
  EXPECT_TRUE(state_.registry.lock_ignoring_poison()->runs.empty());
  EXPECT_FALSE(state_.registry.lock_ignoring_poison()->current_run.has_value());
}

TEST_F(LiveArmTest, TheExitDrainWaitsForADrainThreadThatIsStillFinishing) {
  auto runtime = std::make_shared<shell::LiveRenderPumpRuntimeState>();
  ASSERT_TRUE(shell::register_live_pump_run(*runtime, native_transport()));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finishing{false};
  shell::ProcessCleanupServices held;
  // Holds the cleanup's thread inside this hook until the test releases it. The flag tells the
  // test that the thread has got this far, so the exit drain below is sure to meet it.
  held.finished = [&finishing, released] {
    finishing = true;
    released.wait();
  };
  ASSERT_TRUE(shell::start_process_cleanup(runtime, held));
  ASSERT_TRUE(eventually([&] { return finishing.load(); }));
  shell::ProcessCleanupServices bounded;
  // The thread cannot end before the release further down, so the drain has to give up after 50 ms
  // and answer false instead of hanging.
  bounded.settle_wait = std::chrono::milliseconds(50);
  // The cleanup was started on another runtime and this test prepares no run in state_, so the
  // false answer shows that the drain waits for pump threads beyond its own state.
  EXPECT_FALSE(drain_live_render_pump_at_exit(state_, bounded));
  EXPECT_EQ(shell::live_pump_threads_alive(), 1u);
  release.set_value();
  // The thread has to be gone before the test ends, since its hook refers to a local flag and
  // other tests expect a thread count of 0.
  EXPECT_TRUE(shell::wait_for_live_pump_threads(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace quorvane::live::testing
