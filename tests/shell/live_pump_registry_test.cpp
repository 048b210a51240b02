// The live render pump's run registry: run ids, supersession, stop requests, the settled test,
// the Canvas Output drain outcome, finalisation with its remembered ids, and the status JSON.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <limits>

#include "shell/live_pump_runtime.h"

namespace quorvane::shell {
namespace {

// Gives the same outcome each time it is asked; nullopt stands for a clean end.
struct FixedDrain : CanvasOutputDrain {
  explicit FixedDrain(std::optional<std::string> e) : error(std::move(e)) {}
  std::optional<std::string> error;
  std::optional<std::string> outcome() override { return error; }
};

std::shared_ptr<shared_frames::SharedFrameRingState> test_editor_ring() {
  // The returned pointer points at the `editor` member but shares ownership of the whole
  // SharedFrameRings object, so the member stays valid as long as the pointer is held.
  auto rings = std::make_shared<shared_frames::SharedFrameRings>();
  return std::shared_ptr<shared_frames::SharedFrameRingState>(rings, &rings->editor);
}

// The ring claimed by `run_id`, with one frame in flight.
void claim_with_a_frame(shared_frames::SharedFrameRingState& ring, std::uint64_t run_id) {
  // The claim and the slot carry the same run id. The ring is built aside and moved in under the
  // lock in one step.
  shared_frames::SharedFrameRing held;
  held.claim = run_id;
  held.document_generation = "doc";
  held.slot_states = {{run_id, 1, shared_frames::SharedFrameSlotStatus::in_flight}};
  *ring.lock_ignoring_poison() = std::move(held);
}

bool claimed(shared_frames::SharedFrameRingState& ring) {
  auto locked = ring.lock_ignoring_poison();
  // A place that holds no ring at all counts as unclaimed, just like a ring without a claim.
  return *locked && (*locked)->claim.has_value();
}

struct RegistryFixture : ::testing::Test {
  std::shared_ptr<shared_frames::SharedFrameRingState> ring = test_editor_ring();
  // Built on the same ring that the tests look into, so a release made by the registry is visible
  // through `ring`.
  LiveRenderPumpRuntimeState state{ring};

  // Registers a new run, which supersedes the earlier ones. The returned registration shares
  // ownership of the run, so a test can still inspect it after the registry has let go.
  LivePumpRegistration prepare(LivePumpTransport transport = NativePresentTransport{5, 0, 9}) {
    auto registered = register_live_pump_run(state, std::move(transport));
    EXPECT_TRUE(registered.has_value()) << registered.error();
    return std::move(*registered);
  }
  // The generation cell shared by the runs. It holds the id of the current run and goes back to 0
  // when that run is stopped.
  std::uint64_t token() { return state.current_generation->current.load(); }
  LiveRenderPumpRunStatus status(const LivePumpRun& run) { return read_live_pump_run_status(run); }
  bool has_prepared() { return state.registry.lock_ignoring_poison()->current_run.has_value(); }
  std::size_t table_size() { return state.registry.lock_ignoring_poison()->runs.size(); }
};

TEST_F(RegistryFixture, RunIdsCountFromOneAndWrapToOneNeverZero) {
  auto first = prepare();
  EXPECT_EQ(first.run_id, 1u);
  EXPECT_TRUE(first.superseded_ids.empty());
  EXPECT_EQ(prepare().run_id, 2u);

  // The largest id is still handed out. The one after it skips 0, because a 0 in the shared cell
  // means that there is no current run.
  state.slots.lock_ignoring_poison()->next_generation = std::numeric_limits<std::uint64_t>::max();
  auto last = prepare();
  EXPECT_EQ(last.run_id, std::numeric_limits<std::uint64_t>::max());
  auto wrapped = prepare();
  EXPECT_EQ(wrapped.run_id, 1u);
  EXPECT_EQ(token(), 1u);
  EXPECT_EQ(wrapped.run->slot.marker, state.current_generation);  // the one shared cell
}

TEST_F(RegistryFixture, ANewRunSupersedesSignalsAndCollectsTheEarlierRuns) {
  // A latch stored in the run makes it look as if a worker had been started. Registering the next
  // run has to hand that latch back, so that the caller can wait for the old worker.
  auto first = prepare();
  auto latch = std::make_shared<PresentationLatch>();
  *first.run->completion_latch.lock_ignoring_poison() = latch;
  auto second = prepare(WindowsSharedBufferTransport{"doc"});

  EXPECT_EQ(second.superseded_ids, std::vector<std::uint64_t>{1});
  ASSERT_EQ(second.latches.size(), 1u);
  EXPECT_EQ(second.latches[0], latch);
  // Each run has its own stop event, so stopping the old run does not reach the new one.
  EXPECT_TRUE(first.run->stop_event.is_signalled());
  EXPECT_FALSE(second.run->stop_event.is_signalled());
  EXPECT_EQ(status(*first.run).phase, LivePumpPhase::stopped);
  EXPECT_EQ(status(*first.run).stopReason, LivePumpStopReason::superseded);
  EXPECT_EQ(status(*second.run).phase, LivePumpPhase::prepared);
  // The contract follows the transport: the shared buffer gives 1 and the native one gives 0.
  EXPECT_EQ(status(*second.run).presentationContract, 1);
  EXPECT_EQ(status(*first.run).presentationContract, 0);
  EXPECT_EQ(state.registry.lock_ignoring_poison()->current_run->run, second.run);

  // The superseded run is no longer current: finishing it changes nothing.
  {
    // Putting the phase back to running removes the obvious reason for a refusal. What keeps the
    // old run from finishing is that the shared generation now belongs to the second run.
    std::lock_guard lock(first.run->status().mutex);
    first.run->status().status.phase = LivePumpPhase::running;
  }
  EXPECT_FALSE(finish_live_pump_run(first.run->slot, LivePumpStopReason::completed));
  EXPECT_EQ(token(), second.run_id);
}

TEST_F(RegistryFixture, StopReasonsAcrossStopAndSupersession) {
  // Requested, then a newer run: superseded.
  auto first = prepare();
  // With `false` the stop applies to whichever run is current and the id is ignored; with `true`
  // it applies only if the id matches.
  auto stopped = request_live_pump_stop(state, false, 0);
  EXPECT_EQ(stopped.run, first.run);
  EXPECT_EQ(status(*first.run).stopReason, LivePumpStopReason::requested);
  // A newer run overwrites `requested` with `superseded`, while a later stop request does not turn
  // `superseded` back. The result is therefore the same in either order.
  prepare();
  EXPECT_EQ(status(*first.run).stopReason, LivePumpStopReason::superseded);

  // Superseded first, then a stop: stays superseded.
  auto third = prepare();
  (void)supersede_and_collect_live_runs(state);
  (void)request_live_pump_stop(state, false, 0);
  EXPECT_EQ(status(*third.run).stopReason, LivePumpStopReason::superseded);
}

TEST_F(RegistryFixture, StopRequests) {
  // Nothing ever prepared: an empty answer.
  auto nothing = request_live_pump_stop(state, false, 0);
  EXPECT_EQ(nothing.run, nullptr);
  EXPECT_TRUE(nothing.latches.empty());

  auto run = prepare();
  // Another id changes nothing.
  EXPECT_EQ(request_live_pump_stop(state, true, run.run_id + 1).run, nullptr);
  EXPECT_EQ(status(*run.run).phase, LivePumpPhase::prepared);
  EXPECT_TRUE(has_prepared());

  // A never-armed run: the prepared slot empties and the run is settled at once.
  auto stopped = request_live_pump_stop(state, true, run.run_id);
  // No worker was started, so there is no latch to wait for, and being stopped is enough to be
  // settled.
  EXPECT_EQ(stopped.run, run.run);
  EXPECT_TRUE(stopped.latches.empty());
  EXPECT_FALSE(has_prepared());
  EXPECT_TRUE(live_pump_run_is_settled(*run.run));
  EXPECT_TRUE(run.run->stop_event.is_signalled());
  EXPECT_EQ(token(), 0u);

  // The status still shows the stopped run; a second stop answers the same run.
  auto snapshot = live_render_pump_status_snapshot(state);
  // The snapshot reads its own slot, not the prepared one that was just emptied, which is why the
  // stopped run can still be shown.
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->runId, run.run_id);
  // 135 is the length of the expected text, which ends after the first counter. It also pins the
  // order of the keys, so a changed key or value needs a new length as well.
  EXPECT_EQ(write_live_pump_run_status(*snapshot).substr(0, 135),
            R"({"runId":1,"presentationContract":"nativeProducerUiObserver","phase":"stopped",)"
            R"("stopReason":"requested","counters":{"renderedFrames":0,)");
  EXPECT_EQ(request_live_pump_stop(state, false, 0).run, run.run);
  EXPECT_EQ(status(*run.run).stopReason, LivePumpStopReason::requested);

  // Once finalised and pruned, the stop still finds the slot but no registered run.
  EXPECT_TRUE(finalize_stale_live_pump_run(state, run.run_id));
  // Finalising removes the run from the table, so a stop has no run to return. The status slot is
  // separate and still answers.
  EXPECT_EQ(request_live_pump_stop(state, false, 0).run, nullptr);
  EXPECT_TRUE(live_render_pump_status_snapshot(state).has_value());
}

TEST_F(RegistryFixture, SettledNeedsTheWorkersLatch) {
  // A run is settled when two things hold: it has been stopped, and the latch of its worker, if it
  // has one, is set. The steps bring them about one by one, and finalising is refused until both
  // are true.
  auto run = prepare();
  auto latch = std::make_shared<PresentationLatch>();
  *run.run->completion_latch.lock_ignoring_poison() = latch;
  EXPECT_FALSE(live_pump_run_is_settled(*run.run));  // not stopped
  (void)request_live_pump_stop(state, false, 0);
  EXPECT_FALSE(live_pump_run_is_settled(*run.run));  // its worker has not left
  EXPECT_FALSE(finalize_stale_live_pump_run(state, run.run_id));
  // Takes the part of the worker that leaves.
  latch->set();
  EXPECT_TRUE(live_pump_run_is_settled(*run.run));
  EXPECT_TRUE(finalize_stale_live_pump_run(state, run.run_id));
}

TEST_F(RegistryFixture, DrainOutcomes) {
  struct Row {
    LivePumpStopReason reason;
    std::optional<std::string> error;
    LivePumpStopReason after;
  };
  // A drain error turns `completed` and `requested` into `presentFailed`, but a failure that is
  // already recorded, such as `renderFailed`, stays. Without an error the reason is left alone.
  const Row rows[] = {
      {LivePumpStopReason::completed, "drain failed", LivePumpStopReason::presentFailed},
      {LivePumpStopReason::requested, "drain failed", LivePumpStopReason::presentFailed},
      {LivePumpStopReason::renderFailed, "drain failed", LivePumpStopReason::renderFailed},
      {LivePumpStopReason::completed, std::nullopt, LivePumpStopReason::completed},
  };
  for (const Row& row : rows) {
    auto run = prepare();
    ASSERT_TRUE(finish_live_pump_run(run.run->slot, row.reason));
    *run.run->canvas_output_binding.lock_ignoring_poison() = std::make_shared<FixedDrain>(row.error);
    // Asking for the outcome is what consults the drain. It returns the drain's error and may
    // change the stop reason, so the checks below must come after it.
    EXPECT_EQ(take_live_pump_run_outcome_by_id(state, run.run_id), row.error);
    EXPECT_EQ(status(*run.run).stopReason, row.after);
    // An error keeps the handle (asked again, it answers again); a clean end drops it.
    EXPECT_EQ(*run.run->canvas_output_binding.lock_ignoring_poison() != nullptr,
              row.error.has_value());
    // A run whose drain reported an error keeps its handle and cannot be finalised yet; only the
    // clean row can.
    EXPECT_EQ(finalize_stale_live_pump_run(state, run.run_id), !row.error);
  }
  // An unknown id gives the same nullopt as a clean end, so the answer alone does not prove that
  // the run exists.
  EXPECT_EQ(take_live_pump_run_outcome_by_id(state, 999), std::nullopt);
}

TEST_F(RegistryFixture, FinalisationRemembersEightIdsAndPrunes) {
  std::vector<std::uint64_t> discarded;
  const DiscardCanvasOutputFrames discard = [&](std::uint64_t id) { discarded.push_back(id); };
  // A weak pointer watches the first record without keeping it alive.
  std::weak_ptr<LivePumpRun> first_record;
  // Nine runs are one more than the list remembers, so id 1 drops out and 2 to 9 remain. Each run
  // is stopped first, because only a settled run can be finalised.
  for (int i = 0; i < 9; ++i) {
    auto run = prepare();
    if (i == 0) first_record = run.run;
    (void)request_live_pump_stop(state, false, 0);
    EXPECT_TRUE(finalize_stale_live_pump_run(state, run.run_id, discard));
  }
  EXPECT_EQ(discarded, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const auto& ids = state.registry.lock_ignoring_poison()->finalized_run_ids;
  EXPECT_EQ(std::vector<std::uint64_t>(ids.begin(), ids.end()),
            (std::vector<std::uint64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(table_size(), 0u);
  EXPECT_TRUE(first_record.expired());  // the record is freed once nobody holds it

  // A remembered id succeeds without touching anything; the dropped oldest one is gone.
  EXPECT_TRUE(finalize_stale_live_pump_run(state, 5, discard));
  // Still nine calls: repeating the finalisation of id 5 did not discard its frames a second time.
  EXPECT_EQ(discarded.size(), 9u);
  // Id 1 is neither in the table nor remembered any more, so it is treated like an id that was
  // never given out.
  EXPECT_FALSE(finalize_stale_live_pump_run(state, 1, discard));
  EXPECT_EQ(finalize_live_pump_run(state, 1), LivePumpFinalization::missing);
}

TEST_F(RegistryFixture, FinalisingASharedBufferRunReleasesItsFrames) {
  auto run = prepare(WindowsSharedBufferTransport{"doc"});
  // Gives the run something to release: the ring is claimed under its id and one slot is in
  // flight.
  claim_with_a_frame(*ring, run.run_id);
  *run.run->shared_frames_held.lock_ignoring_poison() = true;
  (void)supersede_and_collect_live_runs(state);
  // Superseding has stopped the run and it has no worker, so it can be finalised at once. That
  // clears the held flag and the claim and turns the slot from in flight to free.
  EXPECT_TRUE(finalize_stale_live_pump_run(state, run.run_id));
  EXPECT_FALSE(*run.run->shared_frames_held.lock_ignoring_poison());
  EXPECT_FALSE(claimed(*ring));
  EXPECT_EQ((*ring->lock_ignoring_poison())->slot_states[0].status,
            shared_frames::SharedFrameSlotStatus::free);
}

TEST_F(RegistryFixture, TheLastReferenceReleasesTheRunsSharedFrames) {
  auto run = prepare(WindowsSharedBufferTransport{"doc"});
  claim_with_a_frame(*ring, run.run_id);
  (void)supersede_and_collect_live_runs(state);
  // Drops the references one after the other: the table, the prepared slot and then the test's
  // own. The run is not finalised here, so the release has to come from the end of the run object
  // itself.
  state.registry.lock_ignoring_poison()->runs.clear();
  state.registry.lock_ignoring_poison()->current_run.reset();
  run.run.reset();
  EXPECT_FALSE(claimed(*ring));
}

}  // namespace
}  // namespace quorvane::shell

namespace quorvane::shell {
namespace {

// Fills every free descriptor below a lowered limit, leaving `spare` of them free.
struct DescriptorsExhausted {
  // Kept so that the destructor can put the old limit back.
  rlimit saved{};
  std::vector<int> taken;

  explicit DescriptorsExhausted(int spare) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor, so after the close this number is where free
    // descriptors begin.
    int highest = ::dup(0);
    ::close(highest);
    rlimit lowered = saved;
    // The limit is one above the highest number allowed. If dup gave 7, the limit is 23 and at
    // most 7 to 22 can be filled, which keeps the loop below short. Only the soft limit is
    // lowered, so it can be raised again.
    lowered.rlim_cur = static_cast<rlim_t>(highest + 16);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Runs until dup fails, which is the moment when no descriptor below the limit is free.
    for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
    // Gives back the last `spare` descriptors, so that exactly that many can be opened next.
    for (int i = 0; i < spare && !taken.empty(); ++i) {
      ::close(taken.back());
      taken.pop_back();
    }
  }
  ~DescriptorsExhausted() {
    // Frees the descriptors and then restores the limit, so code after this scope can open files
    // again.
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
  }
};

TEST_F(RegistryFixture, AStopEventOrTimerThatCannotBeCreatedChangesNothing) {
  auto first = prepare();
  // The stop event is created first and takes one descriptor. With none free it fails itself; with
  // one free it succeeds and the timer is what fails.
  for (int spare : {0, 1}) {
    // Declared outside the inner block so that the result outlives the shortage, and the checks
    // run with descriptors available again.
    std::expected<LivePumpRegistration, std::string> failed;
    {
      DescriptorsExhausted exhausted(spare);
      failed = register_live_pump_run(state, NativePresentTransport{5, 0, 9});
    }
    ASSERT_FALSE(failed.has_value()) << spare;
    const std::string expected = spare == 0 ? "could not create Live render pump stop event: "
                                            : "could not create Live render pump high-resolution timer: ";
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // system's text open.
    EXPECT_EQ(failed.error().rfind(expected, 0), 0u) << failed.error();
    EXPECT_NE(failed.error().size(), expected.size());  // the system's text follows
  }
  // The failed attempts came after the first run was registered, yet it is still current, prepared
  // and not signalled. Supersession must therefore start only once the event and the timer exist.
  EXPECT_EQ(token(), first.run_id);
  EXPECT_EQ(status(*first.run).phase, LivePumpPhase::prepared);
  EXPECT_FALSE(first.run->stop_event.is_signalled());
  EXPECT_EQ(prepare().run_id, 2u);  // no id was used up
}

TEST(PumpStopEvent, StaysSignalledOnceWritten) {
  auto event = PumpStopEvent::create();
  ASSERT_TRUE(event.has_value());
  EXPECT_FALSE(event->is_signalled());
  event->signal();
  event->signal();  // a second write is harmless
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(event->is_signalled());  // never consumed
  auto timer = PumpDeadlineTimer::create();
  ASSERT_TRUE(timer.has_value());
  EXPECT_GE(timer->fd(), 0);
}

}  // namespace
}  // namespace quorvane::shell
