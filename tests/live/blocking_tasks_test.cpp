// The blocking tasks of live output, presentation and devices: how a failed task is
// reported, the latch waits (a lost presentation included), the worker start-up wait and the
// one-time pipeline registry build.
#include "live/blocking_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "gpu/once_cell.h"
#include "support/log_capture.h"

namespace quorvane::live {
namespace {

using namespace std::chrono_literals;

// Fails by exception rather than through the error side of its result, so the telemetry drain has
// to turn the exception into an error itself.
struct ThrowingHost {
  std::expected<int, std::string> drain_presentation_telemetry(std::uint64_t,
                                                               std::chrono::milliseconds) {
    throw std::runtime_error("boom");
  }
};

// Keeps the arguments of the last drain call and answers a fixed 7, so a test can check what was
// handed down as well as what came back.
struct RecordingHost {
  std::uint64_t session = 0;
  std::chrono::milliseconds wait{};
  std::expected<int, std::string> drain_presentation_telemetry(std::uint64_t s,
                                                               std::chrono::milliseconds w) {
    session = s;
    wait = w;
    return 7;
  }
};

// Has an int result in its signature although it always throws, so it can be passed directly to
// the tasks that hand back a result of their work.
[[noreturn]] int boom() {
  throw std::runtime_error("boom");
}

TEST(LiveBlockingTasks, TaskFailureIsThePrefixAndThePoolsDescription) {
  struct Case {
    const char* name;
    std::function<std::expected<void, std::string>()> run;
    std::string expected;
  };
  // The tasks yield expected values of different types. This drops the value and keeps the error,
  // so that every case fits the one signature of run.
  auto dropped = [](auto result) -> std::expected<void, std::string> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // Most texts are a prefix followed by what() of the exception. The camera status task adds no
  // prefix, so only "boom" remains, and a thrown 42 has no what(), so a fixed "task panicked"
  // stands in its place.
  const Case cases[] = {
      {"stop drain", [] { return on_blocking_pool(kStopDrainTaskFailed, [] { boom(); }); },
       "Live render pump drain task failed: boom"},
      {"prepare drain", [] { return on_blocking_pool(kPrepareDrainTaskFailed, [] { boom(); }); },
       "Live render pump prepare drain task failed: boom"},
      {"presenter start", [&] { return dropped(canvas_output_presenter_start(boom)); },
       "Canvas Output native initialization panicked: boom"},
      {"telemetry drain",
       [&] { return dropped(canvas_output_telemetry_drain(std::make_shared<ThrowingHost>(), 3)); },
       "Canvas Output native telemetry drain panicked: boom"},
      {"virtual camera status", [&] { return dropped(virtual_camera_status_task(boom)); }, "boom"},
      {"a non-standard exception",
       [] { return on_blocking_pool(kSourceChangeDrainFailed, [] { throw 42; }); },
       "Live render pump source-change drain failed: task panicked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST(LiveBlockingTasks, ResultsOfTheWorkPassThrough) {
  // The work returns an expected of its own, so the results are nested: the outer one tells
  // whether the task ran through, the inner one is the work's answer. An error returned by the
  // work therefore leaves the outer one successful.
  auto started = canvas_output_presenter_start(
      [] { return std::expected<int, std::string>(std::unexpected("no host window")); });
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, (std::expected<int, std::string>(std::unexpected("no host window"))));

  auto host = std::make_shared<RecordingHost>();
  auto drained = canvas_output_telemetry_drain(host, 41);
  ASSERT_TRUE(drained);
  // The first dereference opens the task's result, the second the host's.
  EXPECT_EQ(**drained, 7);
  EXPECT_EQ(host->session, 41u);
  // The test passes no wait time. The drain itself supplies the 1500 ms, while the session number
  // 41 comes from the caller.
  EXPECT_EQ(host->wait, 1500ms);

  auto status = virtual_camera_status_task([] { return std::string("notInstalled"); });
  EXPECT_EQ(status, (std::expected<std::string, std::string>("notInstalled")));
}

TEST(LiveBlockingTasks, EmptyLatchListsEndAtOnce) {
  // These calls run on the test's own thread and nothing would ever wake them, so a wait on an
  // empty list would hang here.
  EXPECT_TRUE(live_render_pump_stop_drain({}));
  EXPECT_TRUE(live_render_pump_prepare_drain({}));
  EXPECT_EQ(live_render_pump_source_change_drain({}, std::string("image cleared")),
            (std::expected<std::string, std::string>("image cleared")));
}

TEST(LiveBlockingTasks, LatchWaitsEndWhenEveryLatchIsSet) {
  PresentationLatchSetter first, second;
  // The async policy is needed: a deferred task would make the poll below answer deferred instead
  // of timeout.
  auto waiter = std::async(std::launch::async, [&] {
    return live_render_pump_source_change_drain({first.latch(), second.latch()}, 5);
  });
  // The latches are set in the reverse of their list order, so one set latch must not be enough to
  // end the wait.
  second.set();
  EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout) << "the first latch is still unset";
  first.set();
  EXPECT_EQ(waiter.get(), (std::expected<int, std::string>(5)));
  // Checked after get(), when the work is finished; a higher count would mean that a reference
  // besides the setter's is still held.
  EXPECT_EQ(first.latch().use_count(), 1) << "the task released the latches it was handed";
}

TEST(LiveBlockingTasks, LatchWhoseSetterGoesAwayUnsetReleasesItsWaiter) {
  test_support::LogCapture logs;
  // Held by pointer so that the thread below can take it over and destroy it at a known point,
  // while lost keeps the latch itself alive.
  auto setter = std::make_unique<PresentationLatchSetter>();
  PresentationLatchSetter completed;
  auto lost = setter->latch();
  auto stop = std::async(std::launch::async, [&] { return live_render_pump_stop_drain({lost}); });
  // This list mixes the lost latch with one that is set normally, so the waiter needs both kinds
  // of release to end.
  auto prepare = std::async(std::launch::async, [&] {
    return live_render_pump_prepare_drain({lost, completed.latch()});
  });
  completed.set();
  // The presentation side ends by an exception without setting its latch.
  std::thread([owned = std::move(setter)]() mutable {
    try {
      // Moving the setter into the try scope makes stack unwinding destroy it before the handler
      // runs, so it is gone unset once the thread is joined.
      auto gone = std::move(owned);
      throw std::runtime_error("present failed");
    } catch (const std::exception&) {
    }
  }).join();
  EXPECT_TRUE(stop.get());
  EXPECT_TRUE(prepare.get());
  EXPECT_TRUE(lost->is_set());
  auto lost_events =
      logs.with_message("Live presentation ended without completing; its waiters are released");
  // Two tasks waited on the lost latch, yet one event is expected: it is logged per latch, not per
  // waiter.
  ASSERT_EQ(lost_events.size(), 1u);
  EXPECT_EQ(lost_events[0].target, "quorvane::live_render_pump");
  // A setter that did set its latch, moved or not, logs nothing when it goes.
  { PresentationLatchSetter moved = std::move(completed); }
  // The capture still holds the earlier event, so an unchanged count of one shows that the moved
  // setter added none.
  EXPECT_EQ(
      logs.with_message("Live presentation ended without completing; its waiters are released")
          .size(),
      1u);
}

TEST(LiveBlockingTasks, StartupWaitAnswersTheFirstReport) {
  using Kind = LivePumpStartupOutcome::Kind;
  struct Case {
    const char* name;
    std::vector<LivePumpStartupOutcome> reports;
    LivePumpStartupOutcome expected;
  };
  // A pending report is no answer and is passed over. After the first real answer later reports
  // change nothing: started stays although ended follows, and "no GPU device" is not replaced by
  // "later".
  const Case cases[] = {
      {"started", {{Kind::started, ""}, {Kind::ended, ""}}, {Kind::started, ""}},
      {"ended before starting", {{Kind::ended, ""}}, {Kind::ended, ""}},
      {"failed",
       {{Kind::pending, ""}, {Kind::failed, "no GPU device"}, {Kind::failed, "later"}},
       {Kind::failed, "no GPU device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto signal = std::make_shared<LivePumpStartupSignal>();
    auto waiter =
        std::async(std::launch::async, [signal] { return live_render_pump_startup_wait(signal); });
    // All reports may arrive before the waiter's thread begins to wait, so the signal has to keep
    // the first answer, not just wake whoever is waiting.
    for (const auto& report : c.reports) signal->signal(report);
    auto outcome = waiter.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.expected);
  }
}

TEST(LiveBlockingTasks, RegistryBuildFailsOnceAndEveryWaiterGetsItsText) {
  // The cell, counter and promise are declared before the futures that use them by reference. The
  // futures are destroyed first and block until their tasks end, so the references stay valid.
  gpu::OnceCell<gpu::GpuPipelinesOutcome> cell;
  std::atomic<int> builds{0};
  // Holds the first build open, so that the second request can be started while the build is still
  // running.
  std::promise<void> release_build;
  auto build_may_end = release_build.get_future().share();
  auto pipelines = [&]() {
    return cell.get_or_build([&]() -> gpu::GpuPipelinesOutcome {
      ++builds;
      build_may_end.wait();
      return std::unexpected("pipeline group \"blur\" failed to compile");
    });
  };
  auto first = std::async(std::launch::async, [&] { return gpu_precompile_readiness(pipelines); });
  while (builds.load() == 0) std::this_thread::yield();
  // The counter has left zero, so the first task owns the build. Whether this request reaches the
  // cell before or after the release, it must receive the same failure.
  auto second = std::async(std::launch::async, [&] { return gpu_precompile_readiness(pipelines); });
  release_build.set_value();
  for (auto* waiter : {&first, &second}) {
    auto result = waiter->get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "pipeline group \"blur\" failed to compile");
  }
  // A failed outcome is kept like a good one; a retry by the second request would make this two.
  EXPECT_EQ(builds.load(), 1);

  auto built = gpu_precompile_readiness(
      [] { return gpu::GpuPipelinesOutcome(std::make_shared<const gpu::GpuPipelineRegistry>()); });
  EXPECT_TRUE(built);
}

}  // namespace
}  // namespace quorvane::live
