// The main-window focus commands over a scripted window on a user-interface thread of the
// test's own, and the GPU precompile wait through the dispatcher.
#include "commands/automation_window/automation_window_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "commands/automation_window/fake_ui_thread.h"
#include "gpu/once_cell.h"

namespace quorvane::commands::automation_window {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeUiThread;

// What the window manager does with the focus task's requests.
struct ScriptedFocus {
  // note() holds this for the append. Test bodies set the flags and read `calls` without it,
  // between commands or after the queue has drained.
  std::mutex mutex;
  // When false, focus_state and restore answer kMainWindowUnavailable. The other operations do not
  // look at it.
  bool exists = true;
  bool active = false;
  // This and the next flag decide whether `active` turns true in that step. Both steps report
  // success either way, so a refusal shows up in the active state and not as an error.
  bool activates_on_present = true;
  bool activates_on_raise = true;
  // Reported by focus_state alone. No scripted step changes it, so it keeps what the test gave it.
  bool framework_active = false;
  // The acting steps in the order they ran. The queries (focus_state, native_active, await_active)
  // leave no entry.
  std::vector<std::string> calls;

  void note(std::string c) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
};

class FocusTest : public ::testing::Test {
protected:
  // Builds a fresh set of operations on each call, so a test can replace one member without
  // touching later calls. The closures keep a plain pointer to `window`, which therefore has to
  // outlive every task that was queued with them.
  std::shared_ptr<MainWindowFocusOps> ops() {
    auto o = std::make_shared<MainWindowFocusOps>();
    auto* w = &window;
    auto missing = [w]() { return !w->exists; };
    o->post = ui.post();
    // Passes on whatever thread it runs, so these tests say nothing about the thread check itself.
    o->check_ui_thread = []() -> std::expected<void, std::string> { return {}; };
    o->focus_state = [w, missing]() -> std::expected<MainWindowFocusState, std::string> {
      if (missing()) return std::unexpected(std::string(kMainWindowUnavailable));
      return MainWindowFocusState{w->active, w->framework_active};
    };
    o->restore = [w, missing]() -> std::expected<void, std::string> {
      if (missing()) return std::unexpected(std::string(kMainWindowUnavailable));
      w->note("restore");
      return {};
    };
    o->native_active = [w]() -> std::expected<bool, std::string> { return w->active; };
    // Ignores the deadline and answers the flag as it stands. Activation must already have
    // happened in the step before, and no real time is spent waiting.
    o->await_active = [w](SteadyClock::time_point) -> std::expected<bool, std::string> {
      return w->active;
    };
    o->present = [w]() -> std::expected<void, std::string> {
      w->note("present");
      if (w->activates_on_present) w->active = true;
      return {};
    };
    o->raise_and_activate = [w]() -> std::expected<void, std::string> {
      w->note("raise");
      if (w->activates_on_raise) w->active = true;
      return {};
    };
    o->focus_web_view = [w]() -> std::expected<void, std::string> {
      w->note("focus_web_view");
      return {};
    };
    return o;
  }

  // Declared before `ui` so that it is destroyed after it: ~FakeUiThread still runs queued tasks,
  // and those write to this window. `clock` is destroyed before `ui`, so tasks that read the clock
  // must be drained before the test body ends.
  ScriptedFocus window;
  FakeUiThread ui;
  FakeClock clock;
};

// Each row scripts how stubborn the window is and lists the steps expected. In the third row
// present leaves the window inactive, so raise follows and then the web view gets focus; in the
// last row raise fails to activate too, and the command ends with the refusal text and no
// focus_web_view.
TEST_F(FocusTest, EscalatesOnlyAsFarAsNeededAndAlwaysFocusesTheWebView) {
  struct Row {
    bool active, on_present, on_raise;
    std::vector<std::string> calls;
    // Null means the row has to succeed.
    const char* error;
  };
  const Row rows[] = {
      {true, true, true, {"restore", "focus_web_view"}, nullptr},
      {false, true, true, {"restore", "present", "focus_web_view"}, nullptr},
      {false, false, true, {"restore", "present", "raise", "focus_web_view"}, nullptr},
      {false, false, false, {"restore", "present", "raise"},
       "Windows refused to foreground the main window (direct SetForegroundWindow=false, "
       "attached SetForegroundWindow=false, BringWindowToTop succeeded)"},
  };
  for (const Row& row : rows) {
    // One fixture window serves all rows, so the record and all three flags are set anew;
    // otherwise `active` would stay true from the row before and hide the escalation.
    window.calls.clear();
    window.active = row.active;
    window.activates_on_present = row.on_present;
    window.activates_on_raise = row.on_raise;
    auto c = clock.clocks();
    auto r = focus_main_window(*ops(), c);
    if (row.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), row.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
    EXPECT_EQ(window.calls, row.calls);
  }
}

// Each case breaks one step and compares the whole message, prefix and inner text together.
TEST_F(FocusTest, FailuresOfTheStepsKeepTheirTexts) {
  auto o = ops();
  o->focus_web_view = []() -> std::expected<void, std::string> {
    return std::unexpected(std::string("no view"));
  };
  // An active window needs neither present nor raise, so the command gets through to the replaced
  // web view step.
  window.active = true;
  auto c = clock.clocks();
  auto r = focus_main_window(*o, c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to focus main webview: no view");

  // A fresh set puts the working focus_web_view back, leaving restore as the one failing step.
  o = ops();
  o->restore = []() -> std::expected<void, std::string> {
    return std::unexpected(std::string("window not found: main"));
  };
  r = focus_main_window(*o, c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to restore main window: window not found: main");

  // The text is expected bare here, without the "failed to restore main window: " prefix of the
  // case above, although the scripted restore would fail with this same text.
  window.exists = false;
  r = focus_main_window(*ops(), c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "main window is unavailable");
  auto state = main_window_focus_state(*ops(), c);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "main window is unavailable");

  // Comes last because FakeUiThread has no way to accept posts again after refuse(). The window
  // exists again, so the failed post is the one cause left.
  ui.refuse();
  window.exists = true;
  r = focus_main_window(*ops(), c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "schedule Windows main-window focus: the main loop is gone");
}

TEST_F(FocusTest, HeldLoopTimesOutAndTheLateTaskChangesNothing) {
  ui.hold();
  auto c = clock.clocks();
  auto o = ops();
  // The command blocks its caller until it has an answer or runs out of time, so it needs a thread
  // other than the one that moves the clock.
  auto r = std::async(std::launch::async, [&] { return focus_main_window(*o, c); });
  // The clock may move only after the task is queued. A deadline computed after the 3 s jump would
  // lie beyond it, and the call would not time out from that jump.
  ui.await_posted(1);
  clock.advance(3s);  // the loop stays held for 3 s
  auto answer = r.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Windows main-window focus timed out");
  // The late task is let run and drained before the check, so the empty record shows what the task
  // did and not merely that it had not started.
  ui.release();
  ui.drain();
  EXPECT_TRUE(window.calls.empty());  // expired before reaching the UI thread
}

// A focus-state task still queued when its caller gave up owns what it reads with.
TEST_F(FocusTest, LateFocusStateTaskOutlivesItsCaller) {
  ui.hold();
  auto c = clock.clocks();
  // Its use count shows whether the operations, and the closure inside them, are still alive.
  auto token = std::make_shared<int>(0);
  auto answer = std::async(std::launch::async, [&] {
    auto o = ops();
    o->focus_state = [token]() -> std::expected<MainWindowFocusState, std::string> {
      return MainWindowFocusState{true, true};
    };
    return main_window_focus_state(*o, c);  // `o` ends with the call
  });
  ui.await_posted(1);
  clock.advance(3s);
  auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "main-window focus state timed out");
  // One owner is the local `token`, the other the closure in focus_state. The caller has returned
  // and dropped its `o`, so only the queued task can still keep that closure alive.
  EXPECT_EQ(token.use_count(), 2);  // the queued task's own copy
  ui.release();
  ui.drain();
  // Exact as soon as drain() returns, because the fake thread destroys the closure before it
  // reports itself idle.
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(FocusTest, ResultAlreadyThereWinsOverAnExpiredDeadline) {
  auto o = ops();
  window.active = true;
  // The task runs, and the clock jumps past the deadline before the caller looks.
  o->focus_web_view = [this]() -> std::expected<void, std::string> {
    // Runs inside the last step, on the task's side. The 5 s exceed the 3 s that are enough to
    // time out a held call above, yet the finished result has to win.
    clock.advance(5s);
    return {};
  };
  auto c = clock.clocks();
  EXPECT_TRUE(focus_main_window(*o, c));
}

TEST_F(FocusTest, FocusStateReportsTheTwoFlagsIndependently) {
  auto c = clock.clocks();
  // The two flags are given opposite values in both passes, so an answer that swapped them or
  // copied one into the other would fail.
  for (bool native : {false, true}) {
    window.active = native;
    window.framework_active = !native;
    auto s = main_window_focus_state(*ops(), c);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->nativeFocused, native);
    EXPECT_EQ(s->frameworkFocused, !native);
    // Compared as text to pin the key names, their order and the compact form.
    EXPECT_EQ(json::to_text(*s), native ? "{\"nativeFocused\":true,\"frameworkFocused\":false}"
                                        : "{\"nativeFocused\":false,\"frameworkFocused\":true}");
  }
}

// Sends a command with an empty JSON object and blocks until its resolver fires, then reduces the
// result to its JSON text or its error. It waits without a limit, so a test that holds a build has
// to call it from another thread.
std::expected<std::string, std::string> call(shell::Dispatcher& dispatcher, std::string name) {
  // Shared with the resolver, so the promise lives as long as the resolver does, wherever that is
  // run or destroyed.
  auto answer = std::make_shared<std::promise<shell::CommandResult>>();
  auto result = answer->get_future();
  shell::Invoke invoke{std::move(name), "main", std::string("{}"),
                       shell::Resolver([answer](shell::CommandResult r) {
                         answer->set_value(std::move(r));
                       })};
  EXPECT_TRUE(dispatcher.dispatch_command(invoke));
  auto r = result.get();
  if (!r) return std::unexpected(r.error());
  return r->json;
}

TEST(GpuPrecompileWait, AnswersTheSharedOutcomeOnceTheBuildEnds) {
  // Shared by the command's source and the warm-up thread, so the command meets a build that
  // somebody else started.
  gpu::OnceCell<gpu::GpuPipelinesOutcome> cell;
  std::promise<void> release;
  // A shared future, because either builder may wait on it and one release has to free them both.
  auto may_end = release.get_future().share();
  std::atomic<bool> building{false};
  std::atomic<bool> fail{false};
  shell::Dispatcher dispatcher;
  // The null operations make the focus commands answer the given text. The source captures locals
  // by reference, so they have to outlive any command still running.
  register_automation_window_commands(dispatcher, nullptr, "no native window", [&] {
    return cell.get_or_build([&]() -> gpu::GpuPipelinesOutcome {
      building = true;
      may_end.wait();
      if (fail) return std::unexpected(std::string("no GPU adapter"));
      return std::make_shared<const gpu::GpuPipelineRegistry>();
    });
  });
  // A build held on a latch by another user of the registry.
  std::thread warm_up([&] { (void)cell.get_or_build([&]() -> gpu::GpuPipelinesOutcome {
                          building = true;
                          may_end.wait();
                          return std::make_shared<const gpu::GpuPipelineRegistry>();
                        }); });
  while (!building) std::this_thread::yield();
  auto waiting = std::async(std::launch::async,
                            [&] { return call(dispatcher, "wait_for_automation_gpu_precompile"); });
  // A real 50 ms wait: the command must still be unanswered while the latch is closed.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  warm_up.join();
  auto answer = waiting.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "null");
  // Asked again after the build, the command has to give the same answer from the filled cell.
  EXPECT_EQ(*call(dispatcher, "wait_for_automation_gpu_precompile"), "null");

  // Without a native window the focus commands say so.
  auto focus = call(dispatcher, "focus_automation_main_window");
  ASSERT_FALSE(focus);
  EXPECT_EQ(focus.error(), "no native window");
  dispatcher.shutdown();
}

TEST(GpuPrecompileWait, FailedBuildAnswersTheSameTextEveryTime) {
  // The cell stores an outcome, so a failure fills it just as a registry would.
  gpu::OnceCell<gpu::GpuPipelinesOutcome> cell;
  int builds = 0;
  shell::Dispatcher dispatcher;
  register_automation_window_commands(dispatcher, nullptr, "", [&] {
    return cell.get_or_build([&]() -> gpu::GpuPipelinesOutcome {
      ++builds;
      return std::unexpected(std::string("GPU disabled by QUORVANE_DISABLE_GPU"));
    });
  });
  for (int i = 0; i < 3; ++i) {
    auto r = call(dispatcher, "wait_for_automation_gpu_precompile");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "GPU disabled by QUORVANE_DISABLE_GPU");
  }
  // Three calls but one build: the stored failure is answered again and not retried.
  EXPECT_EQ(builds, 1);

  // This source throws instead of returning an error. The command has to turn the exception into
  // an answer, its what() text following a fixed prefix.
  shell::Dispatcher throwing;
  register_automation_window_commands(throwing, nullptr, "", []() -> gpu::GpuPipelinesOutcome {
    throw std::runtime_error("boom");
  });
  auto r = call(throwing, "wait_for_automation_gpu_precompile");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "GPU precompile readiness worker failed: boom");
  dispatcher.shutdown();
  throwing.shutdown();
}

// While the build runs, a waiting call holds no worker of the async runtime: with a single
// worker, another asynchronous command still answers before the build ends.
TEST(GpuPrecompileWait, WaitingCallLeavesTheAsyncRuntimeFree) {
  std::promise<void> release, started;
  auto may_end = release.get_future().share();
  // With a single worker, a precompile call that blocked it would keep the second command from
  // answering.
  shell::Dispatcher dispatcher(shell::DispatcherOptions{.async_threads = 1});
  register_automation_window_commands(dispatcher, nullptr, "no native window",
                                      [&]() -> gpu::GpuPipelinesOutcome {
                                        // A promise can be set once, so the precompile command may
                                        // be sent only once in this test.
                                        started.set_value();
                                        may_end.wait();
                                        return std::make_shared<const gpu::GpuPipelineRegistry>();
                                      });
  auto waiting = std::async(std::launch::async,
                            [&] { return call(dispatcher, "wait_for_automation_gpu_precompile"); });
  // The build must be under way before the second command goes out; otherwise that command could
  // finish first and prove nothing.
  started.get_future().wait();
  auto other = std::async(std::launch::async,
                          [&] { return call(dispatcher, "focus_automation_main_window"); });
  // Bounds only a failing run; a sound one answers at once.
  const bool answered = other.wait_for(30s) == std::future_status::ready;
  // The latch opens before any result is checked. Futures from std::async block in their
  // destructors, so a failing run has to let the build end as well.
  release.set_value();
  EXPECT_TRUE(answered);
  EXPECT_EQ(other.get().error(), "no native window");
  auto answer = waiting.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "null");
  dispatcher.shutdown();
}

// A call after the build answers what the pool job answered, before dispatch returns; a
// call during a held build still waits for it.
TEST(GpuPrecompileWait, SettledOutcomeAnswersTheSameOnTheInvokingThread) {
  // A registry and an error take the same path, so a settled failure is held to the same rules as
  // a success.
  const std::vector<gpu::GpuPipelinesOutcome> outcomes{
      std::make_shared<const gpu::GpuPipelineRegistry>(),
      std::unexpected(std::string("no GPU adapter"))};
  for (const auto& built : outcomes) {
    gpu::OnceCell<gpu::GpuPipelinesOutcome> cell;
    std::promise<void> release;
    auto may_end = release.get_future().share();
    // Counts the builds and also signals that one has begun, which the loop below waits for.
    std::atomic<int> builds{0};
    shell::Dispatcher dispatcher;
    // The source has two parts: the first builds or waits, the second looks at the cell without
    // waiting and gives an empty optional until an outcome is there.
    register_automation_window_commands(
        dispatcher, nullptr, "",
        GpuPipelinesSource{[&] {
                             return cell.get_or_build([&] {
                               ++builds;
                               may_end.wait();
                               return built;
                             });
                           },
                           [&] { return cell.settled(); }});
    auto during = std::async(std::launch::async,
                             [&] { return call(dispatcher, "wait_for_automation_gpu_precompile"); });
    while (builds.load() == 0) std::this_thread::yield();
    // Empty means not finished. A failed build would give a filled optional holding an error.
    EXPECT_FALSE(cell.settled().has_value());
    EXPECT_EQ(during.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    const auto first = during.get();
    EXPECT_EQ(first.has_value(), built.has_value());
    // Both sides are reduced to text: "null" for the registry, "no GPU adapter" for the error.
    EXPECT_EQ(first ? *first : first.error(), built ? "null" : built.error());

    // Written by the resolver through a plain reference, with no lock or wait. That works because
    // the answer is due on this thread before dispatch_command returns.
    std::optional<shell::CommandResult> answered;
    shell::Invoke invoke{"wait_for_automation_gpu_precompile", "main", std::string("{}"),
                         shell::Resolver([&](shell::CommandResult r) { answered = std::move(r); })};
    ASSERT_TRUE(dispatcher.dispatch_command(invoke));
    ASSERT_TRUE(answered.has_value());
    // Two layers: the optional says that an answer came, the result inside it says whether the
    // command succeeded.
    ASSERT_EQ(answered->has_value(), first.has_value());
    EXPECT_EQ(*answered ? (*answered)->json : answered->error(), first ? *first : first.error());
    // Still one build after the second call, so that call was answered from the settled outcome.
    EXPECT_EQ(builds.load(), 1);
    dispatcher.shutdown();
  }
}

}  // namespace
}  // namespace quorvane::commands::automation_window

namespace quorvane::commands::automation_window {
namespace {

// The process's own registry with the GPU switched off (commands.gpu_precompile_disabled
// runs it with QUORVANE_DISABLE_GPU=1; the plain run skips it).
TEST(GpuPrecompileDisabled, EveryCallAnswersTheSameErrorText) {
  const char* off = std::getenv("QUORVANE_DISABLE_GPU");
  // Anything but exactly "1" skips the test, and GTEST_SKIP leaves the body before the registry is
  // touched.
  if (off == nullptr || std::string_view(off) != "1") GTEST_SKIP() << "needs QUORVANE_DISABLE_GPU=1";
  shell::Dispatcher dispatcher;
  // No source is passed here, so the command uses its default one and not a cell of the test.
  register_automation_window_commands(dispatcher, nullptr, "");
  auto first = call(dispatcher, "wait_for_automation_gpu_precompile");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "GPU disabled by QUORVANE_DISABLE_GPU");
  for (int i = 0; i < 2; ++i) {
    auto again = call(dispatcher, "wait_for_automation_gpu_precompile");
    ASSERT_FALSE(again);
    // Compared with the first answer, so repeated calls cannot drift to another text.
    EXPECT_EQ(again.error(), first.error());
  }
  dispatcher.shutdown();
}

}  // namespace
}  // namespace quorvane::commands::automation_window
