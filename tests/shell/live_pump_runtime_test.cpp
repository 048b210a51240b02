// The live render pump's runs at process clean-up: stopping every run, the drain thread and
// its pass over the run table, the wiring into the main window's close, destruction and
// page load, the stop record and its event, and the Canvas Output's retirement slot.
#include "shell/live_pump_runtime.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "logging/writer.h"
#include "shell/control_input_commands.h"
#include "shell/lifecycle_fakes.h"

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;

// A Canvas Output drain whose outcome the test decides.
struct TestDrain : CanvasOutputDrain {
  // Empty stands for a drain that ended cleanly; a text makes the run count as undrained.
  std::optional<std::string> error;
  std::optional<std::string> outcome() override { return error; }
};

// Goes through the real registration, so the new run also becomes the current one and supersedes
// the run before it. Its worker latch and drain stay unset until a test adds them.
std::shared_ptr<LivePumpRun> register_run(LiveRenderPumpRuntimeState& runtime,
                                          LivePumpTransport transport = NativePresentTransport{
                                              5, 0, 9}) {
  auto registered = register_live_pump_run(runtime, std::move(transport));
  EXPECT_TRUE(registered.has_value());
  return registered->run;
}

// Gives `run` a worker: its completion latch, set when the worker has left.
PresentationLatchHandle give_worker(LivePumpRun& run) {
  // Handed back unset: the worker counts as still running until the test sets the latch.
  auto latch = std::make_shared<PresentationLatch>();
  *run.completion_latch.lock_ignoring_poison() = latch;
  return latch;
}

// Binds the drain to the run under the binding's lock. Without an error text it reports a clean
// end.
std::shared_ptr<TestDrain> give_drain(LivePumpRun& run, std::optional<std::string> error = {}) {
  auto drain = std::make_shared<TestDrain>();
  drain->error = std::move(error);
  *run.canvas_output_binding.lock_ignoring_poison() = drain;
  return drain;
}

LiveRenderPumpRunStatus status_of(const LivePumpRun& run) {
  return read_live_pump_run_status(run);
}

// An editor ring of the test's own, claimed by `run_id` with two of its frames held.
std::shared_ptr<shared_frames::SharedFrameRingState> test_editor_ring() {
  // The returned pointer aims at the editor ring but shares ownership of the whole set, so the set
  // lives as long as the ring is in use.
  auto rings = std::make_shared<shared_frames::SharedFrameRings>();
  return std::shared_ptr<shared_frames::SharedFrameRingState>(rings, &rings->editor);
}

// Fills the ring with one slot in flight and one on screen, both not free, so a release has to
// change both slots and the claim. The state is built first and moved in under the lock, so a
// half-filled ring can't be seen.
void hold_two_frames(shared_frames::SharedFrameRingState& ring, std::uint64_t run_id) {
  using shared_frames::SharedFrameSlotStatus;
  shared_frames::SharedFrameRing held;
  held.claim = run_id;
  held.document_generation = "doc-1";
  held.slot_states = {{run_id, 10, SharedFrameSlotStatus::in_flight},
                      {run_id, 11, SharedFrameSlotStatus::on_screen}};
  *ring.lock_ignoring_poison() = std::move(held);
}

bool ring_released(shared_frames::SharedFrameRingState& ring) {
  auto locked = ring.lock_ignoring_poison();
  // A ring that holds no state is not taken as released: the clean-up must free the slots and the
  // claim while the state stays in place.
  if (!*locked) return false;
  for (const auto& slot : (*locked)->slot_states) {
    if (slot.status != shared_frames::SharedFrameSlotStatus::free) return false;
  }
  return !(*locked)->claim.has_value();
}

// Runs are registered in `runtime`, `services` carries the clean-up's hooks, and the outcome is
// read from the run table, the finished list, `dropped` and the captured log.
struct RuntimeFixture : ::testing::Test {
  // Must stay above `runtime`, whose initialiser takes this ring; members are initialised in order
  // of declaration.
  std::shared_ptr<shared_frames::SharedFrameRingState> ring = test_editor_ring();
  std::shared_ptr<LiveRenderPumpRuntimeState> runtime =
      std::make_shared<LiveRenderPumpRuntimeState>(ring);
  std::shared_ptr<logging::CaptureSink> log = std::make_shared<logging::CaptureSink>();
  std::vector<std::uint64_t> dropped;  // Canvas Output entries dropped, by run id
  ProcessCleanupServices services;

  RuntimeFixture() {
    // Each test puts its own sink in place, so messages from an earlier test are not counted.
    logging::install_single_sink(log, *logging::Filter::parse("quorvane=debug"));
    // Short enough that a worker that never ends costs the test little, yet well above the 50 ms
    // after which the late run settles.
    services.settle_wait = 300ms;
    services.drop_canvas_output_run_entries = [this](std::uint64_t id) { dropped.push_back(id); };
  }

  // A run whose worker has ended, with a Canvas Output drain that ended cleanly if asked.
  std::shared_ptr<LivePumpRun> settled_run(bool with_drain = true,
                                           LivePumpTransport transport = NativePresentTransport{
                                               5, 0, 9}) {
    auto run = register_run(*runtime, std::move(transport));
    // The latch is set before any clean-up starts, so the drain finds the worker already gone.
    give_worker(*run)->set();
    if (with_drain) give_drain(*run);
    return run;
  }

  // The id of the current run, or 0 when there is none.
  std::uint64_t token() { return runtime->current_generation->current.load(); }
  std::vector<std::uint64_t> table_ids() {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, run] : runtime->registry.lock_ignoring_poison()->runs) ids.push_back(id);
    return ids;
  }
  // Oldest first, as newly finished ids are added at the back.
  std::vector<std::uint64_t> finished_ids() {
    const auto& d = runtime->registry.lock_ignoring_poison()->finalized_run_ids;
    return {d.begin(), d.end()};
  }
  // Returns the reported run ids in log order, as text because log fields are strings, and checks
  // target and level of each record on the way.
  std::vector<std::string> undrained_ids() {
    std::vector<std::string> ids;
    for (const auto& r : log->with_message(kUndrainedPresentationMessage)) {
      EXPECT_EQ(r.target, "quorvane::live_render_pump");
      EXPECT_EQ(r.level, logging::Level::error);
      ids.push_back(r.field("run_id"));
    }
    return ids;
  }
};

// The first run was already superseded by the second one's registration, the second is ended by
// the stop itself; both must be collected and end in the same state.
TEST_F(RuntimeFixture, StopAllEndsTheCurrentRunAndCollectsEveryRun) {
  auto first = register_run(*runtime);
  give_worker(*first);
  auto second = register_run(*runtime);  // supersedes the first
  EXPECT_EQ(token(), second->run_id);

  LivePumpCleanupRuns runs = supersede_and_collect_live_runs(*runtime);
  EXPECT_EQ(runs.run_ids, (std::vector<std::uint64_t>{first->run_id, second->run_id}));
  ASSERT_EQ(runs.latches.size(), 1u);  // the second run has no worker
  EXPECT_EQ(token(), 0u);
  EXPECT_FALSE(runtime->registry.lock_ignoring_poison()->current_run.has_value());
  // A run without a worker gets its stop signal and final status just like one that has a worker.
  for (const auto& run : {first, second}) {
    EXPECT_TRUE(run->stop_event.is_signalled());
    EXPECT_EQ(status_of(*run).phase, LivePumpPhase::stopped);
    EXPECT_EQ(status_of(*run).stopReason, LivePumpStopReason::superseded);
  }

  // A stop request that a supersede overtakes becomes superseded; nothing else changes.
  auto third = register_run(*runtime);
  // The result tells whether the call changed the run's record. Requested is taken, superseded
  // then replaces it, and completed comes too late to replace superseded.
  EXPECT_TRUE(finish_live_pump_run(third->slot, LivePumpStopReason::requested));
  EXPECT_TRUE(finish_live_pump_run(third->slot, LivePumpStopReason::superseded));
  EXPECT_FALSE(finish_live_pump_run(third->slot, LivePumpStopReason::completed));
  EXPECT_EQ(status_of(*third).stopReason, LivePumpStopReason::superseded);
}

// Nine runs finish but the finished list keeps eight ids: adding 9 pushes out 1, which leaves 2 to
// 9.
TEST_F(RuntimeFixture, DrainFinishesSettledRunsAndANinthIdDropsTheOldest) {
  std::vector<std::uint64_t> ids;
  // The first run holds the editor ring with two frames still held by the page.
  auto first = settled_run(true, WindowsSharedBufferTransport{"doc-1"});
  ids.push_back(first->run_id);
  // Runs 3, 5, 7 and 9 get a clean drain, runs 2, 4, 6 and 8 get none; a missing drain must not
  // stop a run from finishing.
  for (int i = 1; i < 9; ++i) ids.push_back(settled_run(i % 2 == 0)->run_id);
  // The claim has to name the first run, whose id is 1 because the runtime state is new for each
  // test.
  hold_two_frames(*ring, 1);
  *first->shared_frames_held.lock_ignoring_poison() = true;

  LivePumpCleanupRuns runs = supersede_and_collect_live_runs(*runtime);
  // Called directly on the test's thread, so the results can be checked as soon as it returns.
  process_cleanup(*runtime, services, runs.run_ids);

  EXPECT_EQ(finished_ids(), (std::vector<std::uint64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(table_ids().empty());
  // The entries of all nine runs are dropped, in id order, also those of run 1, whose id has left
  // the finished list again.
  EXPECT_EQ(dropped, ids);
  EXPECT_TRUE(undrained_ids().empty());
  EXPECT_EQ(*first->canvas_output_binding.lock_ignoring_poison(), nullptr);  // drain released
  EXPECT_FALSE(*first->shared_frames_held.lock_ignoring_poison());
  EXPECT_TRUE(ring_released(*ring));
}

// One pass meets five cases: an id already on the finished list, a worker that never ends, a drain
// that fails, a run that settles late and an id without a run. A problem with one must not keep
// the others from being handled.
TEST_F(RuntimeFixture, RunsThatCannotBeDrainedAreReportedAndKept) {
  auto recent = settled_run();
  // Put on the list by hand while the run is still in the table, as if an earlier pass had just
  // finished it.
  runtime->registry.lock_ignoring_poison()->finalized_run_ids.push_back(recent->run_id);
  auto unsettled = register_run(*runtime);
  give_worker(*unsettled);  // its worker never ends
  // Made without the clean drain, as the next line gives it a failing one.
  auto failing = settled_run(false);
  give_drain(*failing, "present failed");
  auto late = register_run(*runtime);
  auto late_latch = give_worker(*late);
  give_drain(*late);

  LivePumpCleanupRuns runs = supersede_and_collect_live_runs(*runtime);
  // The late run settles while the drain waits for it.
  std::thread settle([late_latch] {
    // Falls inside the 300 ms settle wait, so the run is still running when the clean-up starts
    // but ends before the wait does.
    std::this_thread::sleep_for(50ms);
    late_latch->set();
  });
  std::vector<std::uint64_t> ids = runs.run_ids;
  ids.push_back(99);  // not in the run table
  process_cleanup(*runtime, services, ids);
  // Joined before the checks, also because destroying a thread object that is still joinable ends
  // the process.
  settle.join();

  // The reports follow the order in which the ids were passed in.
  EXPECT_EQ(undrained_ids(), (std::vector<std::string>{std::to_string(unsettled->run_id),
                                                       std::to_string(failing->run_id), "99"}));
  // Entries are dropped for a run that was finished in this pass, not for one that was skipped or
  // reported.
  EXPECT_EQ(dropped, std::vector<std::uint64_t>{late->run_id});
  // The recently finished run was skipped without a message; it stays until it is drained.
  EXPECT_EQ(table_ids(),
            (std::vector<std::uint64_t>{recent->run_id, unsettled->run_id, failing->run_id}));
  // The skipped run's id appears once: the pass did not add it again.
  EXPECT_EQ(finished_ids(), (std::vector<std::uint64_t>{recent->run_id, late->run_id}));
  // A superseded run keeps its reason when its drain fails.
  EXPECT_EQ(status_of(*failing).stopReason, LivePumpStopReason::superseded);
}

TEST_F(RuntimeFixture, DrainRunsOnItsNamedThreadAndOnlyWhenThereAreRuns) {
  // The explicit pointer type picks the overload that takes a state; another one takes the App and
  // looks the state up.
  EXPECT_FALSE(start_process_cleanup(std::shared_ptr<LiveRenderPumpRuntimeState>(), services));
  EXPECT_FALSE(start_process_cleanup(runtime, services));  // no runs: no thread

  settled_run();
  std::promise<std::string> name;
  auto named = name.get_future();
  // This hook runs on the drain thread, so the name it reads is that thread's. It may run just
  // once here, as setting a promise twice throws; a single registered run ensures that.
  services.drop_canvas_output_run_entries = [&name](std::uint64_t) {
    char buf[32] = {};
    // Linux keeps at most 15 characters of a thread name plus the terminator, so 32 bytes are
    // enough.
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name.set_value(buf);
  };
  std::promise<void> done;
  auto finished = done.get_future();
  services.finished = [&done] { done.set_value(); };
  ASSERT_TRUE(start_process_cleanup(runtime, services));
  // Waits for the end of the whole pass, not just for the name, so the run table can be checked
  // afterwards.
  ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(named.get(), "quorvane-live-r");
  // The name the system shows is the full name cut to 15 characters.
  EXPECT_EQ(kLiveRenderDrainThreadOsName, kLiveRenderDrainThreadName.substr(0, 15));
  EXPECT_TRUE(table_ids().empty());
}

// The status and the terminal frame are ready JSON and go in unchanged. A missing terminal frame
// is written as null, while a missing error leaves its member out.
TEST(LiveRenderPumpStopResult, RecordBytesAndEvent) {
  const std::string status =
      R"({"runId":4,"presentationContract":"nativeProducerUiObserver","phase":"stopped"})";
  LiveRenderPumpStopResult stopped{4, status, std::nullopt, std::nullopt};
  EXPECT_EQ(write_live_render_pump_stop_result(stopped),
            R"({"runId":4,"status":)" + status + R"(,"terminalFrame":null})");
  // The largest 64-bit id must keep all its digits, and the quotes and line break in the error
  // must come out escaped.
  LiveRenderPumpStopResult failed{18446744073709551615u, status, R"({"sequence":12})",
                                  "render failed: \"device\" lost\n"};
  const std::string failed_json =
      R"({"runId":18446744073709551615,"status":)" + status +
      R"(,"terminalFrame":{"sequence":12},"error":"render failed: \"device\" lost\n"})";
  EXPECT_EQ(write_live_render_pump_stop_result(failed), failed_json);

  testing::FakeFramework framework;
  ASSERT_TRUE(emit_live_render_pump_stopped(framework, failed).has_value());
  // The event carries the same bytes as the record and goes to the main window alone.
  EXPECT_EQ(framework.sent(),
            std::vector<std::string>{"live-render-pump-stopped " + failed_json + " -> main"});
}

// The start-up's wiring over a managed runtime state.
struct WiringFixture : ::testing::Test {
  // Declared first and so destroyed last, after the config that was filled from it and the app
  // built from that config.
  ShellLifecycle lifecycle;
  StartupConfig config = default_startup_config({});
  std::shared_ptr<testing::FakeFramework> framework = std::make_shared<testing::FakeFramework>();
  std::unique_ptr<App> app;
  HeadlessHost::HeadlessWindow main{"main"};

  // With `register_runtime` false the app is built without the pump's managed state, while
  // `lifecycle` still has its own.
  explicit WiringFixture(bool register_runtime = true) {
    install_shell_lifecycle(config, lifecycle);
    // Has to follow the install, which fills the slot; the loop below passes over an empty one.
    if (!register_runtime) config.states[kLiveRenderPumpRuntimeStateSlot] = nullptr;
    Builder builder;
    for (auto& slot : config.states)
      if (slot) slot(builder);
    app = std::make_unique<App>(std::move(builder), AppContext{});
    // Until this call the lifecycle has no framework to send events or exits through, so it comes
    // before any test body.
    lifecycle.framework->bind(framework);
  }
  // Tasks given to the framework may still use the members, so they are joined before those are
  // destroyed.
  ~WiringFixture() override { framework->join_tasks(); }

  // Sends a close request as the window system would and returns whether the handler called the
  // callback that holds it back.
  bool close_main() {
    bool prevented = false;
    config.window_event(
        *app, main, WindowEvent{WindowEventKind::close_requested, 0, 0, [&] { prevented = true; }});
    return prevented;
  }
  bool request_exit() {
    bool prevented = false;
    RunEvent exit{RunEventKind::exit_requested, 0, [&] { prevented = true; }};
    config.run_event(*app, exit);
    return prevented;
  }
  // Polls because the drain thread empties the table in the background. False means that the bound
  // passed with a run still in the table.
  bool table_empty_within(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      if (lifecycle.live_render_pump->registry.lock_ignoring_poison()->runs.empty()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST_F(WiringFixture, ClosingWhileTheFrontEndRefusesStillStopsAllRuns) {
  // App and lifecycle share one state object, so a run registered through either is seen by the
  // window hooks.
  EXPECT_EQ(app->try_state<LiveRenderPumpRuntimeState>(), lifecycle.live_render_pump);
  std::vector<std::uint64_t> dropped;
  // The drop hook runs on the drain thread while the test reads the list on its own.
  std::mutex dropped_mutex;
  lifecycle.canvas_output->install_run_entry_drop([&](std::uint64_t id) {
    std::lock_guard lock(dropped_mutex);
    dropped.push_back(id);
  });
  lifecycle.exit_guard->ready = true;  // the front end handles exit requests, never approves
  auto run = register_run(*lifecycle.live_render_pump);
  auto latch = give_worker(*run);

  EXPECT_TRUE(close_main());
  EXPECT_TRUE(request_exit());  // asks the front end, which does not answer
  EXPECT_EQ(framework->sent(), std::vector<std::string>{"quorvane:request-app-exit null -> main"});
  // Asking the front end does not begin the exit: the phase stays Idle while no answer has come.
  EXPECT_EQ(lifecycle.exit_guard->phase.load(), state::AppExitPhase::Idle);
  // The run is stopped although both the close and the exit were held back.
  EXPECT_TRUE(run->stop_event.is_signalled());
  EXPECT_EQ(status_of(*run).phase, LivePumpPhase::stopped);
  EXPECT_EQ(lifecycle.live_render_pump->current_generation->current.load(), 0u);

  // The worker sees the stop and ends; the drain thread finishes the run.
  latch->set();
  EXPECT_TRUE(table_empty_within(5s));
  std::lock_guard lock(dropped_mutex);
  EXPECT_EQ(dropped, std::vector<std::uint64_t>{run->run_id});
}

// Neither run has a worker or a drain, so nothing delays the clean-up once an event has started
// it.
TEST_F(WiringFixture, DestructionAndPageLoadOfMainStopRunsToo) {
  auto run = register_run(*lifecycle.live_render_pump);
  config.window_event(*app, main, WindowEvent{WindowEventKind::destroyed});
  EXPECT_TRUE(run->stop_event.is_signalled());
  EXPECT_TRUE(table_empty_within(5s));

  HeadlessHost::HeadlessWindow other("realtime-output");
  auto second = register_run(*lifecycle.live_render_pump);
  // Four events that must leave the run alone: a close of another window, a focus gain of main, a
  // finished load of main and a started load in the other window.
  config.window_event(*app, other, WindowEvent{WindowEventKind::close_requested});
  config.window_event(*app, main, WindowEvent{WindowEventKind::focus_gained});
  PageLoadHook page_load = make_page_load_hook(config.page_load);
  page_load(*app, main, PageLoadEvent::finished);
  page_load(*app, other, PageLoadEvent::started);
  EXPECT_FALSE(second->stop_event.is_signalled());

  // The counter is shared by the whole process and other tests may have moved it, so the check is
  // for a step of one and not for a fixed value.
  const std::uint64_t generation = MAIN_DOCUMENT_GENERATION.load();
  page_load(*app, main, PageLoadEvent::started);
  EXPECT_EQ(MAIN_DOCUMENT_GENERATION.load(), generation + 1);
  EXPECT_TRUE(second->stop_event.is_signalled());
  EXPECT_TRUE(table_empty_within(5s));
}

// TEST_F needs a fixture it can construct without arguments, so this type passes the false.
struct UnregisteredRuntime : WiringFixture {
  UnregisteredRuntime() : WiringFixture(false) {}
};

TEST_F(UnregisteredRuntime, NothingHappensWithoutTheRuntimeState) {
  EXPECT_EQ(app->try_state<LiveRenderPumpRuntimeState>(), nullptr);
  // Registered straight in the lifecycle's own state, which the app doesn't know of here.
  auto run = register_run(*lifecycle.live_render_pump);
  // The close is still held back; just the stopping of runs falls away.
  EXPECT_TRUE(close_main());
  EXPECT_FALSE(start_process_cleanup(*app, lifecycle.process_cleanup_services()));
  EXPECT_FALSE(run->stop_event.is_signalled());
  // The run is still the current one, so nothing superseded it.
  EXPECT_EQ(lifecycle.live_render_pump->current_generation->current.load(), run->run_id);
}

TEST_F(WiringFixture, TheExitWaitsForTheInstalledCanvasOutputRetirement) {
  int retired = 0;
  bool fail = true;
  // Counts its calls and fails until the test clears `fail`, so one installed hook serves both
  // exit attempts.
  lifecycle.canvas_output->install_retirement([&]() -> std::expected<void, std::string> {
    ++retired;
    if (fail) return std::unexpected(std::string("native Canvas Output retirement task failed: x"));
    return {};
  });
  EXPECT_TRUE(request_exit());  // front end not ready: straight to the clean-up task
  // The retirement runs in a task; joining makes `retired` and the phase final before they are
  // read.
  framework->join_tasks();
  EXPECT_EQ(retired, 1);
  // A failed retirement sets the phase back to Idle and the app is not exited, so a later request
  // can try again.
  EXPECT_EQ(lifecycle.exit_guard->phase.load(), state::AppExitPhase::Idle);
  EXPECT_TRUE(framework->exits().empty());

  fail = false;
  // This request is held back too: the exit itself comes from the task, once the retirement has
  // succeeded, with code 0.
  EXPECT_TRUE(request_exit());
  framework->join_tasks();
  EXPECT_EQ(retired, 2);
  EXPECT_EQ(lifecycle.exit_guard->phase.load(), state::AppExitPhase::Done);
  EXPECT_EQ(framework->exits(), std::vector<std::int32_t>{0});
  EXPECT_FALSE(request_exit());  // Done: the exit passes
}

}  // namespace
}  // namespace quorvane::shell
