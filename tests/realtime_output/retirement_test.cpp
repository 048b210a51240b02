/*
 * Checks how retired presenters are shut down and how window events and the application's exit
 * depend on it. A binding leaves the state's current slot for a retirement list, and
 * await_native_retirements works that list off, keeping an entry whose shutdown threw and
 * recording the failure's text. The window tests send events to the handler, whose close runs on
 * the blocking pool, so they poll for its effects with eventually. A retirement lock that can be
 * taken again is their sign that the background work has ended. StandInWindows records the calls
 * that reach the application, and the fixture makes switching off retire the presenter.
 */
#include "realtime_output/retirement.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.h"
#include "support/eventually.h"
#include "realtime_output/window_events.h"
#include "shell/blocking_pool.h"
#include "captured_logs.h"
#include "scripted_presenter.h"
#include "stand_ins.h"

namespace quorvane::realtime_output {
namespace {

using namespace std::chrono_literals;
using testing::RetiringPresenter;

constexpr auto kPatience = 15s;  // how long a test waits for a condition before it fails

using testing::capture_logs;

using test_support::eventually;

// Retires `presenter` as the binding of `generation`.
void retire(RealtimeOutputState& state, std::shared_ptr<CanvasOutputPresenter> presenter,
            uint64_t generation) {
  // Appends to the list directly, so unlike retire_native_presenter this neither closes the
  // presenter nor touches the state's current binding.
  state.lock_retirements()->push_back(NativePresenterBinding{nullptr, std::move(presenter), generation});
}

size_t retired_count(RealtimeOutputState& state) { return state.lock_retirements()->size(); }

// Used as an on_shutdown that ends in an exception instead of an error value. The tests expect the
// wait to turn it into its own counted text, not to pass this message on.
std::expected<void, std::string> throws() { throw std::runtime_error("presenter thread panicked"); }

// A shutdown that blocks until the test opens its gate.
struct Gate {
  // Guards both flags. Each wait tests its flag as a predicate, so it does not matter whether the
  // shutdown or the test arrives first.
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  std::expected<void, std::string> pass() {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    return {};
  }
  bool wait_entered() {
    std::unique_lock lock(mutex);
    // Returns the flag's value when the time runs out, so a shutdown that never starts gives false
    // after kPatience instead of hanging the test.
    return cv.wait_for(lock, kPatience, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(Retirement, EmptyListSucceedsAtOnce) {
  RealtimeOutputState state;
  EXPECT_TRUE(await_native_retirements(state).has_value());
}

TEST(Retirement, PanickingShutdownStaysListedAndItsFailureIsRecorded) {
  RealtimeOutputState state;
  auto clean = std::make_shared<RetiringPresenter>();
  auto panicking = std::make_shared<RetiringPresenter>();
  panicking->on_shutdown = throws;
  retire(state, clean, 1);
  retire(state, panicking, 2);

  // The number counts the shutdowns that failed, not the presenters retired: two are listed here,
  // one throws, and the text says 1.
  const std::string text = "1 native Canvas Output workers could not be joined";
  EXPECT_EQ(await_native_retirements(state), std::unexpected(text));
  // The presenter that shut down normally has left the list; only the one that threw remains, as
  // the next check on its identity shows.
  ASSERT_EQ(retired_count(state), 1u);
  EXPECT_EQ(state.lock_retirements()->front().presenter, panicking);
  EXPECT_EQ(*state.lock_retirement_failure(), text);
  // The recorded failure answers the next wait without shutting anything down again.
  EXPECT_EQ(await_native_retirements(state), std::unexpected(text));
  // deadlines() holds one entry for each shutdown call, so a size of 1 after two waits proves that
  // the second wait called neither presenter.
  EXPECT_EQ(panicking->deadlines().size(), 1u);
  EXPECT_EQ(clean->deadlines().size(), 1u);
}

TEST(Retirement, PresenterRetiredDuringTheWaitIsShutDownByIt) {
  RealtimeOutputState state;
  auto first = std::make_shared<RetiringPresenter>();
  auto late = std::make_shared<RetiringPresenter>();
  first->on_shutdown = [&]() -> std::expected<void, std::string> {
    // Takes the list's lock from inside a shutdown. The wait must therefore not hold that lock
    // while it shuts a presenter down, or this call could not finish.
    retire(state, late, 2);
    return {};
  };
  retire(state, first, 1);

  EXPECT_TRUE(await_native_retirements(state).has_value());
  // The late presenter was not listed when the wait began, so the wait has to look at the list
  // again after each round until nothing is left.
  EXPECT_EQ(late->deadlines().size(), 1u);
  EXPECT_EQ(retired_count(state), 0u);
}

// The presenter's thread ends 3 s after it was asked to: the 2 s deadline passes, the thread
// is joined all the same and the shutdown answers that it did not end in time.
TEST(Retirement, SlowThreadIsStillJoinedWithTheWarning) {
  auto messages = capture_logs();
  RealtimeOutputState state;
  auto slow = std::make_shared<RetiringPresenter>();
  bool joined = false;
  slow->on_shutdown = [&]() -> std::expected<void, std::string> {
    // The worker uses these locals by reference, so it has to be joined before this function
    // returns.
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    std::thread worker([&] {
      std::this_thread::sleep_for(3s);
      std::lock_guard lock(m);
      ended = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    // The worker sets the flag after 3 s and the wait gives up after 2 s, so in_time is false and
    // the error below is returned.
    const bool in_time = cv.wait_for(lock, kRetiredPresenterShutdownDeadline, [&] { return ended; });
    // The worker needs this mutex to set its flag. Joining while still holding it would leave both
    // threads waiting for each other.
    lock.unlock();
    worker.join();
    joined = true;
    if (in_time) return {};
    return std::unexpected(std::string("output presenter thread did not stop in time"));
  };
  retire(state, slow, 4);

  // An error returned by a shutdown counts as finished and is only logged as a warning, whereas an
  // exception keeps the presenter listed and fails the wait.
  EXPECT_TRUE(await_native_retirements(state).has_value());
  EXPECT_TRUE(joined);
  // Comparing the whole vector fixes both the number of shutdowns, one, and the deadline handed to
  // it, 2 s.
  EXPECT_EQ(slow->deadlines(), std::vector<Clock::duration>{Clock::duration(2s)});
  EXPECT_EQ(messages->count(logging::Level::warn,
                            "native Canvas Output presenter did not shut down cleanly"),
            1u);
  EXPECT_EQ(retired_count(state), 0u);
}

// A real presenter thread in Canvas Output mode: retired, it admits nothing more; the wait
// shuts it down and its thread is joined before the wait ends.
TEST(Retirement, RetiredOutputPresenterThreadIsJoinedByTheWait) {
  RealtimeOutputState state;
  testing::ScriptedCanvasOutputPresenter scripted;
  auto started = scripted.start(state);
  ASSERT_TRUE(started) << started.error().text();
  testing::open_activation(state, std::make_shared<OutputPresenterAdapter>(*started));

  ASSERT_TRUE(retire_native_presenter(state, testing::kGeneration));
  // Checked before the wait runs, so it is the retiring itself, not the later shutdown, that takes
  // the free slots away.
  EXPECT_EQ(output_presenter::available_present_slots(*started->record), 0u) << "closed";
  EXPECT_TRUE(await_native_retirements(state).has_value());
  EXPECT_EQ(retired_count(state), 0u);
  // The thread handle is read under its own mutex. An empty optional means that the handle was
  // taken out by whoever joined the thread.
  std::lock_guard join(started->join->mutex);
  EXPECT_FALSE(started->join->thread.has_value());
}

TEST(Retirement, RetiringMovesOnlyTheBindingOfItsGenerationAndClosesIt) {
  RealtimeOutputState state;
  auto presenter = std::make_shared<RetiringPresenter>();
  testing::open_activation(state, presenter);

  // A generation that does not match must have no side effect: the presenter stays bound and is
  // not closed, which the count of 0 confirms.
  EXPECT_FALSE(retire_native_presenter(state, testing::kGeneration + 1));
  EXPECT_EQ(presenter->closes(), 0);
  EXPECT_TRUE(retire_native_presenter(state, testing::kGeneration));
  EXPECT_EQ(presenter->closes(), 1);
  EXPECT_FALSE(state.lock_native_presenter()->has_value());
  ASSERT_EQ(retired_count(state), 1u);
  EXPECT_EQ(state.lock_retirements()->front().activation_generation, testing::kGeneration);
  // The binding has already moved to the list, so the same generation finds nothing to retire a
  // second time.
  EXPECT_FALSE(retire_native_presenter(state, testing::kGeneration));
}

TEST(Retirement, BackgroundTaskEmptiesTheListAndReleasesTheLock) {
  auto state = std::make_shared<RealtimeOutputState>();
  auto presenter = std::make_shared<RetiringPresenter>();
  retire(*state, presenter, 1);
  retire_native_presenters_task(state, shell::post_blocking);
  // The test reads the list as soon as the lock is free, so it relies on the task holding the lock
  // before the call returns. Otherwise this poll could succeed before any work was done.
  ASSERT_TRUE(eventually([&] { return state->retirement_lock().try_acquire().has_value(); }));
  EXPECT_EQ(retired_count(*state), 0u);
  EXPECT_EQ(presenter->deadlines().size(), 1u);
}

// The application's side of the Canvas Output window, callable from the blocking pool.
class StandInWindows {
  // Runs f under the mutex and returns its result by value. The mutex is not recursive, so f must
  // not call another method that locks.
  template <typename F>
  auto locked(F f) -> decltype(f()) {
    std::lock_guard lock(mutex_);
    return f();
  }

public:
  // The returned callbacks capture this object's address, so it has to outlive every copy of them,
  // including those held by work on the pool.
  CanvasOutputWindowServices services() {
    return {
        .window_exists = [this] { return locked([&] { return open_; }); },
        .destroy_window = [this]() -> std::expected<void, std::string> {
          return locked([&]() -> std::expected<void, std::string> {
            // Tested before anything changes, so a scripted failure leaves the window open and the
            // destroy count as it was.
            if (destroy_failure_) return std::unexpected(*destroy_failure_);
            if (!open_) return std::unexpected(std::string("window is not open"));
            open_ = false;
            ++destroys_;
            return {};
          });
        },
        .close_realtime_output = [this] {
          return locked([&] {
            // Counts calls, not changes: a call that finds the output already off is counted too.
            ++closes_;
            // Hands back whether the output was on before the call. Only the first call after
            // set_enabled(true) gets true, which lets the caller send the off state once.
            return std::exchange(enabled_, false);
          });
        },
        .emit_state = [this](bool on) { locked([&] { emitted_.push_back(on); }); },
        .post_blocking = shell::post_blocking,
    };
  }
  void set_enabled(bool on) { locked([&] { enabled_ = on; }); }
  void fail_destroy(std::optional<std::string> text) { locked([&] { destroy_failure_ = text; }); }
  bool open() { return locked([&] { return open_; }); }
  int destroys() { return locked([&] { return destroys_; }); }
  int closes() { return locked([&] { return closes_; }); }
  std::vector<bool> emitted() { return locked([&] { return emitted_; }); }

private:
  std::mutex mutex_;
  bool open_ = true;
  bool enabled_ = true;
  int destroys_ = 0;
  int closes_ = 0;
  std::optional<std::string> destroy_failure_;
  std::vector<bool> emitted_;
};

// The event writes to the caller's variable through a reference, so that variable must live as
// long as the event can be used.
shell::WindowEvent close_request(bool& vetoed) {
  shell::WindowEvent event;
  event.kind = shell::WindowEventKind::close_requested;
  event.prevent_close = [&vetoed] { vetoed = true; };
  return event;
}

// Sets only the kind; size and prevent_close keep the values of a newly made event.
shell::WindowEvent of_kind(shell::WindowEventKind kind) {
  shell::WindowEvent event;
  event.kind = kind;
  return event;
}

class CanvasOutputWindow : public ::testing::Test {
protected:
  void event(std::string_view label, const shell::WindowEvent& e) {
    handle_canvas_output_window_event(state, nullptr, services, label, e);
  }
  // Opens an activation with `presenter` bound and the output switched on.
  void bind_presenter() {
    testing::open_activation(*state, presenter);
    windows.set_enabled(true);
  }
  // The guard from a successful attempt is dropped on return, so polling this does not keep the
  // lock.
  bool retirement_lock_free() { return state->retirement_lock().try_acquire().has_value(); }

  std::shared_ptr<RealtimeOutputState> state = std::make_shared<RealtimeOutputState>();
  std::shared_ptr<RetiringPresenter> presenter = std::make_shared<RetiringPresenter>();
  StandInWindows windows;
  // Members are initialised in the order they are declared. This one has to follow windows, whose
  // callbacks it takes over and wraps.
  CanvasOutputWindowServices services = [this] {
    auto s = windows.services();
    // Switching off retires the current presenter, as the life cycle does.
    s.close_realtime_output = [this, close = s.close_realtime_output] {
      // The result is ignored because switching off can happen more than once, and a later call
      // finds no binding left to retire.
      retire_native_presenter(*state, testing::kGeneration);
      return close();
    };
    return s;
  }();
};

TEST_F(CanvasOutputWindow, CloseKeepsTheWindowUntilItsPresenterHasShutDown) {
  Gate gate;
  presenter->on_shutdown = [&] { return gate.pass(); };
  bind_presenter();

  bool vetoed = false;
  // Returns while the gate still holds the shutdown, which shows that the handler does not wait
  // for the presenter on the calling thread.
  event(kCanvasOutputLabel, close_request(vetoed));
  EXPECT_TRUE(vetoed);
  EXPECT_TRUE(state->native_window_closing.load());
  EXPECT_EQ(windows.emitted(), std::vector<bool>{false});
  ASSERT_TRUE(gate.wait_entered());
  EXPECT_TRUE(windows.open());

  // A second request while the first close runs starts nothing.
  bool vetoed_again = false;
  // The host must be refused again, or it would close the window under the running shutdown. The
  // close count stays at 1 because the flag is already set.
  event(kCanvasOutputLabel, close_request(vetoed_again));
  EXPECT_TRUE(vetoed_again);
  EXPECT_EQ(windows.closes(), 1);

  gate.release();
  ASSERT_TRUE(eventually([&] { return !windows.open(); }));
  EXPECT_EQ(windows.destroys(), 1);
  EXPECT_EQ(presenter->deadlines().size(), 1u);
  // The flag stays set until the destroyed event.
  ASSERT_TRUE(eventually([&] { return retirement_lock_free(); }));
  // Checked only after the lock is free, when the background close can no longer change the flag.
  EXPECT_TRUE(state->native_window_closing.load());
  event(kCanvasOutputLabel, of_kind(shell::WindowEventKind::destroyed));
  EXPECT_FALSE(state->native_window_closing.load());
  // The output was already off when the destroyed event came, so no second false is sent.
  EXPECT_EQ(windows.emitted(), std::vector<bool>{false});
}

TEST_F(CanvasOutputWindow, DestroyedWindowSwitchesAnEnabledOutputOffAndSendsFalse) {
  bind_presenter();
  event(kCanvasOutputLabel, of_kind(shell::WindowEventKind::destroyed));
  EXPECT_EQ(windows.emitted(), std::vector<bool>{false});
  // Nothing is left to switch off, so a repeated destroyed event adds no message.
  event(kCanvasOutputLabel, of_kind(shell::WindowEventKind::destroyed));
  EXPECT_EQ(windows.emitted(), std::vector<bool>{false});
}

// A failed close leaves the window open with the flag clear, logs once, and the next close
// request starts the whole close again.
TEST_F(CanvasOutputWindow, FailedCloseLeavesTheWindowOpenAndTheNextCloseRetries) {
  auto messages = capture_logs();
  bind_presenter();
  windows.fail_destroy("the host refused");
  const char* failed = "could not close the retired native Canvas Output window";

  bool vetoed = false;
  event(kCanvasOutputLabel, close_request(vetoed));
  // The flag and the log entry are polled separately, so the test does not depend on which of them
  // the background task produces first.
  ASSERT_TRUE(eventually([&] { return !state->native_window_closing.load(); }));
  ASSERT_TRUE(eventually([&] { return messages->count(logging::Level::error, failed) == 1; }));
  EXPECT_TRUE(windows.open());

  windows.fail_destroy(std::nullopt);
  event(kCanvasOutputLabel, close_request(vetoed));
  ASSERT_TRUE(eventually([&] { return !windows.open(); }));
  // This time the destroy succeeded, so the flag stays set; no destroyed event has been sent to
  // clear it.
  EXPECT_TRUE(state->native_window_closing.load());
  // The retry switches the output off again although it already was off: two close requests give
  // two calls.
  EXPECT_EQ(windows.closes(), 2);
  EXPECT_EQ(messages->count(logging::Level::error, failed), 1u);
}

TEST_F(CanvasOutputWindow, PanickedShutdownKeepsTheWindowOpen) {
  presenter->on_shutdown = throws;
  bind_presenter();
  bool vetoed = false;
  event(kCanvasOutputLabel, close_request(vetoed));
  ASSERT_TRUE(eventually([&] { return !state->native_window_closing.load(); }));
  ASSERT_TRUE(eventually([&] { return retirement_lock_free(); }));
  EXPECT_TRUE(windows.open());
  // No destroy failure is scripted here, so any attempt would have been counted. Zero means that
  // the failed wait stopped the close before it got that far.
  EXPECT_EQ(windows.destroys(), 0);
  EXPECT_EQ(*state->lock_retirement_failure(),
            "1 native Canvas Output workers could not be joined");
}

TEST_F(CanvasOutputWindow, ResizeAsksTheCurrentPresenterForAtLeastOnePixel) {
  struct Row {
    uint32_t width, height, asked_width, asked_height;
  };
  bind_presenter();
  // Each side is raised to 1 on its own: 640 x 0 is asked for as 640 x 1, and 1920 x 1080 passes
  // unchanged.
  const Row rows[] = {{0, 0, 1, 1}, {640, 0, 640, 1}, {0, 360, 1, 360}, {1920, 1080, 1920, 1080}};
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  for (const Row& row : rows) {
    shell::WindowEvent resized = of_kind(shell::WindowEventKind::resized);
    resized.width = row.width;
    resized.height = row.height;
    event(kCanvasOutputLabel, resized);
    expected.emplace_back(row.asked_width, row.asked_height);
  }
  EXPECT_EQ(presenter->resizes(), expected);

  // A presenter of an older activation is not asked.
  state->lock_main()->activation_generation = testing::kGeneration + 1;
  // The bound presenter still belongs to kGeneration while the activation is now one higher, so
  // the handler has to compare the two before it resizes.
  event(kCanvasOutputLabel, of_kind(shell::WindowEventKind::resized));
  EXPECT_EQ(presenter->resizes(), expected);
}

class MainWindowClosing : public CanvasOutputWindow,
                          public ::testing::WithParamInterface<shell::WindowEventKind> {};

TEST_P(MainWindowClosing, SwitchesTheOutputOffAndClosesItsWindow) {
  bind_presenter();
  event(kMainWindowLabel, of_kind(GetParam()));
  EXPECT_TRUE(state->native_window_closing.load());
  ASSERT_TRUE(eventually([&] { return !windows.open(); }));
  EXPECT_EQ(presenter->deadlines().size(), 1u);
  // Main hears once that the output is off: a refused exit leaves main open.
  EXPECT_EQ(windows.emitted(), std::vector<bool>{false});
  // The background task still uses callbacks that point into this fixture, so the test waits for
  // it before the fixture is destroyed.
  ASSERT_TRUE(eventually([&] { return retirement_lock_free(); }));
}

INSTANTIATE_TEST_SUITE_P(CloseRequestedOrDestroyed, MainWindowClosing,
                         ::testing::Values(shell::WindowEventKind::close_requested,
                                           shell::WindowEventKind::destroyed));

TEST_F(CanvasOutputWindow, MainWindowClosingWithoutTheOutputWindowOnlySwitchesOff) {
  bind_presenter();
  // Closes the window without any event, so the closing flag is still clear when the main window
  // goes.
  windows.services().destroy_window();  // the window is gone already
  event(kMainWindowLabel, of_kind(shell::WindowEventKind::destroyed));
  EXPECT_EQ(windows.closes(), 1);
  // With no window to destroy, no destroyed event would follow to clear the flag, so it must not
  // be set.
  EXPECT_FALSE(state->native_window_closing.load());
}

TEST_F(CanvasOutputWindow, ExitShutdownEndsNativePresentationThenWaitsForEveryPresenter) {
  bind_presenter();
  *state->lock_retirement_failure() = "an older failure";
  std::vector<std::string> order;
  NativeOutputShutdown shutdown{services, [&] { order.push_back("native presentation ended"); }};
  // Replaces the callback only in the shutdown's own services; the fixture's version, which
  // retires the presenter, is kept and still called.
  shutdown.windows.close_realtime_output = [&, close = services.close_realtime_output] {
    order.push_back("output switched off");
    return close();
  };

  EXPECT_TRUE(shut_down_native_output(state, shutdown).has_value());
  // Native presentation has to end before the output is first switched off. The second switch-off
  // finds the output already off and must do no harm.
  EXPECT_EQ(order, (std::vector<std::string>{"native presentation ended", "output switched off",
                                             "output switched off"}));
  EXPECT_TRUE(state->shutting_down.load());
  EXPECT_TRUE(state->native_window_closing.load());
  EXPECT_EQ(presenter->deadlines().size(), 1u);
  EXPECT_EQ(retired_count(*state), 0u);
  // The older failure has to be cleared before the wait. A recorded failure answers a wait at
  // once, and the presenter would then never be shut down.
  EXPECT_FALSE(state->lock_retirement_failure()->has_value());
  EXPECT_TRUE(retirement_lock_free());
}

TEST_F(CanvasOutputWindow, ExitShutdownAnswersAPanickedPresenter) {
  presenter->on_shutdown = throws;
  bind_presenter();
  // The callback that ends native presentation is left empty here, so the shutdown has to check it
  // before calling.
  EXPECT_EQ(shut_down_native_output(state, {services, {}}),
            std::unexpected(std::string("1 native Canvas Output workers could not be joined")));
  EXPECT_TRUE(retirement_lock_free());
}

TEST_F(CanvasOutputWindow, InstalledExitRetiresAndRunCleanupDiscardsOnlyThatRunsFrames) {
  bind_presenter();
  {
    // Held only inside this block, since the exit callbacks below need the same lock.
    auto core = state->lock_main();
    for (auto [origin, owner] : {std::pair{RealtimeOutputFrameOrigin::LiveScheduled, 5},
                                 std::pair{RealtimeOutputFrameOrigin::LiveProducer, 6},
                                 std::pair{RealtimeOutputFrameOrigin::LiveProducer, 5},
                                 std::pair{RealtimeOutputFrameOrigin::EditorRender, 0}}) {
      RealtimeOutputStagedFrame frame;
      frame.origin = origin;
      frame.owner = owner;
      // Named after the queue's size before the push, which gives c0 to c3 in the order of the
      // list above.
      frame.candidate = "c" + std::to_string(core->staged_frames.size());
      core->staged_frames.push_back(std::move(frame));
    }
  }
  shell::StartupConfig config;
  shell::CanvasOutputServices exit;
  int ended = 0;
  install_canvas_output_shutdown(config, exit, state, {services, [&] { ++ended; }});
  EXPECT_TRUE(config.window_event);

  // Removes c0 and c2, the scheduled and the producer frame of owner 5. c1 belongs to owner 6 and
  // c3 is an editor frame.
  exit.drop_canvas_output_run_entries(5);
  EXPECT_EQ(testing::staged_candidates(*state), (std::vector<std::string>{"c1", "c3"}));

  EXPECT_TRUE(exit.retire_native_output().has_value());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(presenter->deadlines().size(), 1u);
  EXPECT_TRUE(state->shutting_down.load());
}

TEST(CanvasOutputExit, WithoutTheRecordOnlyNativePresentationEnds) {
  int ended = 0;
  // All window services are empty, so the shutdown must return success without calling them when
  // it has no state.
  EXPECT_TRUE(shut_down_native_output(nullptr, {{}, [&] { ++ended; }}).has_value());
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace quorvane::realtime_output
