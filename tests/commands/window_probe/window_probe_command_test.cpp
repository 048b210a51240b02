// The window probe over a scripted window on a user-interface thread of the test's own, with
// a monotonic clock that moves only when the probe sleeps or the test says so.
#include "commands/window_probe/window_probe_command.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "../automation_window/fake_ui_thread.h"
#include "json/nlohmann.h"
#include "json/output.h"
#include "shell/window_probe.h"

namespace quorvane::commands::window_probe {
namespace {

using namespace std::chrono_literals;
using automation_window::testing::FakeClock;
using automation_window::testing::FakeUiThread;

// A window that takes each mutation at once; optionally it keeps resizing while maximized.
struct ScriptedWindow {
  // read() and mutate() hold this lock. The tests set and inspect the fields without it, so they
  // do that only before a probe starts or after it has answered and the queue is idle.
  std::mutex mutex;
  bool fullscreen = false, maximized = false, focused = true, visible = true, minimized = false;
  bool resizes_while_maximized = false;
  uint32_t width = 800, height = 600;
  std::vector<WindowMutation> mutations;
  int reads = 0;
  std::function<void()> on_read;  // runs at each read, on the user-interface thread

  WindowProbeSnapshot read() {
    std::lock_guard lock(mutex);
    ++reads;
    // Runs with the mutex held, so a hook must not call read() or mutate() itself; std::mutex
    // cannot be locked twice by one thread.
    if (on_read) on_read();
    // Each read while maximized reports a new width (1281, 1282, ...), so no two successive
    // snapshots match and the mode cannot settle. Unmaximizing ends the growth.
    if (resizes_while_maximized && maximized) ++width;
    WindowProbeSnapshot s;
    s.isFullscreen = fullscreen;
    s.isMaximized = maximized;
    // Fullscreen wins when both flags are set, so a window that is maximized without leaving
    // fullscreen still reports fullscreen.
    s.mode = fullscreen  ? WindowProbeMode::fullscreen
             : maximized ? WindowProbeMode::maximized
                         : WindowProbeMode::windowed;
    s.isFocused = focused;
    s.isVisible = visible;
    s.isMinimized = minimized;
    s.innerSizePhysical = {width, height};
    s.outerSizePhysical = {width, height};
    return s;
  }
  // The two flags change independently: leaving fullscreen does not touch maximized. Only the
  // maximize pair changes the width, between 1280 and 800.
  void mutate(WindowMutation m) {
    std::lock_guard lock(mutex);
    mutations.push_back(m);
    switch (m) {
      case WindowMutation::fullscreen_on:
        fullscreen = true;
        break;
      case WindowMutation::fullscreen_off:
        fullscreen = false;
        break;
      case WindowMutation::maximize:
        maximized = true;
        width = 1280;
        break;
      case WindowMutation::unmaximize:
        maximized = false;
        width = 800;
        break;
    }
  }
};

// Joins the scripted window, the user-interface thread and the fake clock, so that a probe runs
// through its timeouts without real waiting.
class WindowProbeTest : public ::testing::Test {
protected:
  // The flag is global to the process. A test that left it raised would make the next one fail
  // with "already running".
  void SetUp() override { shell::WINDOW_PROBE_TRANSITION_ACTIVE.store(false); }

  // The callbacks keep a pointer to the fixture. A test may replace single members of the returned
  // value to make one step fail.
  ProbeWindowOps ops() {
    return {ui.post(),
            [this]() -> std::expected<WindowProbeSnapshot, std::string> { return window.read(); },
            [this](WindowMutation m) -> std::expected<void, std::string> {
              window.mutate(m);
              return {};
            }};
  }

  // The request carries an absolute Unix deadline, computed here from the fake clock. The default
  // of 15000 ms is the longest one accepted; 15001 is refused.
  std::expected<WindowProbeResult, std::string> probe(WindowProbeMode mode,
                                                      std::uint64_t ahead_ms = 15000,
                                                      std::string_view label = "main") {
    auto c = clock.clocks();
    return set_window_probe_mode(label, mode, *c.unix_ms() + ahead_ms, ops(), c);
  }

  // Declared before ui and therefore destroyed after it, as tasks posted to ui refer to the
  // window.
  ScriptedWindow window;
  FakeUiThread ui;
  FakeClock clock;
};

TEST_F(WindowProbeTest, CurrentModeSettlesWithoutAMutation) {
  auto r = probe(WindowProbeMode::windowed);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok);
  EXPECT_TRUE(r->modeSettled);
  EXPECT_FALSE(r->transitionAttempted);
  EXPECT_FALSE(r->restoredPreviousMode);
  EXPECT_FALSE(r->needsUserActivation);
  EXPECT_FALSE(r->error);
  EXPECT_TRUE(window.mutations.empty());
  EXPECT_GE(window.reads, 1 + 3);  // the first snapshot, then three matching ones
  EXPECT_FALSE(shell::WINDOW_PROBE_TRANSITION_ACTIVE.load());
}

// The answer keeps the record's member order; "currentNative" is the probe record or null.
TEST(WindowProbeAnswer, CurrentNativeIsTheProbeRecordOrNull) {
  WindowProbeResult result;
  result.ok = true;
  result.previousNative.innerSizePhysical = {800, 600};
  for (bool with_current : {true, false}) {
    SCOPED_TRACE(with_current);
    // One result serves both passes, so the record set by the first pass has to be removed for the
    // second.
    result.currentNative.reset();
    if (with_current) {
      result.currentNative = result.previousNative;
      // Makes the two records differ, so that writing previousNative in the place of currentNative
      // would be noticed.
      result.currentNative->mode = WindowProbeMode::maximized;
    }
    // ordered_json keeps the members in the order of the text. The default json type sorts its
    // keys, which would hide a change of order.
    auto answer = nlohmann::ordered_json::parse(window_probe_answer_text(result));
    std::vector<std::string> keys;
    for (const auto& item : answer.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "requestedMode", "modeSettled",
                                              "needsUserActivation", "transitionAttempted",
                                              "restoredPreviousMode", "previousNative",
                                              "currentNative", "error"}));
    if (with_current) {
      EXPECT_EQ(answer["currentNative"],
                nlohmann::ordered_json::parse(json::to_text(*result.currentNative)));
      EXPECT_EQ(answer["currentNative"]["mode"], "maximized");
    } else {
      EXPECT_TRUE(answer["currentNative"].is_null());
    }
  }
}

TEST_F(WindowProbeTest, UnfocusedOrMinimisedWindowNeedsActivationAndStaysUntouched) {
  // Pass 0 has an unfocused window that is not minimized, pass 1 a focused one that is minimized.
  // Either state alone must stop the probe.
  for (int which = 0; which < 2; ++which) {
    window.focused = which != 0;
    window.minimized = which == 0 ? false : true;
    if (which == 0) window.focused = false;
    auto r = probe(WindowProbeMode::maximized);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->ok);
    EXPECT_TRUE(r->needsUserActivation);
    EXPECT_FALSE(r->transitionAttempted);
    EXPECT_TRUE(r->restoredPreviousMode);
    EXPECT_FALSE(r->modeSettled);
    ASSERT_TRUE(r->currentNative);
    EXPECT_EQ(json::to_text(*r->currentNative), json::to_text(r->previousNative));
    EXPECT_TRUE(window.mutations.empty());
    // The count runs on over both passes: 1, then 2. One read for each probe means that it answers
    // from the first snapshot and does not poll for a settled mode.
    EXPECT_EQ(window.reads, (which + 1));
  }
  // The reply as the page reads it: members in order, occlusion and error null.
  auto r = probe(WindowProbeMode::windowed);
  // The window is still minimized from the last pass but already windowed, so modeSettled is true
  // while ok stays false.
  ASSERT_TRUE(r);
  const std::string text = json::to_text(*r);
  EXPECT_EQ(text.rfind("{\"ok\":false,\"requestedMode\":\"windowed\",\"modeSettled\":true,"
                       "\"needsUserActivation\":true,\"transitionAttempted\":false,"
                       "\"restoredPreviousMode\":true,\"previousNative\":{\"mode\":\"windowed\",",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\"occlusionVisible\":null"), std::string::npos);
  EXPECT_NE(text.find(",\"error\":null}"), std::string::npos);
}

TEST_F(WindowProbeTest, ExpiryBoundsAndTheTransitionBudget) {
  struct Row {
    std::uint64_t ahead_ms;
    // How far the clock moves during the first snapshot, which uses up part of the request's time.
    std::chrono::milliseconds first_read_takes;
    const char* error;  // nullptr: settles
  };
  // Both bounds are inclusive. 15000 ms ahead is accepted and 15001 is not; a first read of 2750
  // ms leaves 15000 - 2750 = 12250 ms, which is enough, while 2751 ms leaves 12249 and is refused.
  const Row rows[] = {
      {15000, 0ms, nullptr},
      {15001, 0ms, "window probe request deadline exceeds the 15 second bridge bound"},
      {0, 0ms, "window probe request expired before native handling"},
      {15000, 2750ms, nullptr},  // 12,250 ms left
      {15000, 2751ms, "window probe request has less than 12250ms left; refusing to start a "
                      "native transition"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ahead_ms);
    window.mutations.clear();
    window.reads = 0;
    // An earlier row that settled left the window maximized. Without this reset the next probe
    // would find its mode in place and attempt no transition.
    window.maximized = false;
    bool first = true;
    // Set again for each row because it refers to that row's locals. Only the first read moves the
    // clock; later ones would eat into the transition's own budget.
    window.on_read = [&] {
      if (first) clock.advance(row.first_read_takes);
      first = false;
    };
    auto r = probe(WindowProbeMode::maximized, row.ahead_ms);
    if (row.error == nullptr) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->ok);
      EXPECT_TRUE(r->transitionAttempted);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), row.error);
      // The refusal comes before any change, also in the last row, where a snapshot has already
      // been taken.
      EXPECT_TRUE(window.mutations.empty());
    }
    EXPECT_FALSE(shell::WINDOW_PROBE_TRANSITION_ACTIVE.load());
  }
}

TEST_F(WindowProbeTest, FullscreenToMaximizedLeavesFullscreenFirst) {
  window.fullscreen = true;
  auto r = probe(WindowProbeMode::maximized);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok);
  EXPECT_TRUE(r->transitionAttempted);
  EXPECT_EQ(r->previousNative.mode, WindowProbeMode::fullscreen);
  ASSERT_TRUE(r->currentNative);
  EXPECT_EQ(r->currentNative->mode, WindowProbeMode::maximized);
  // The order matters: the window reports fullscreen for as long as that flag is set, so maximize
  // alone would not reach the requested mode.
  EXPECT_EQ(window.mutations,
            (std::vector{WindowMutation::fullscreen_off, WindowMutation::maximize}));
}

TEST_F(WindowProbeTest, WindowThatKeepsResizingIsRestored) {
  window.resizes_while_maximized = true;
  auto r = probe(WindowProbeMode::maximized);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->ok);
  EXPECT_FALSE(r->modeSettled);
  EXPECT_TRUE(r->transitionAttempted);
  EXPECT_TRUE(r->restoredPreviousMode);
  // currentNative is the state after the restore, while modeSettled above speaks of the mode that
  // was requested.
  ASSERT_TRUE(r->currentNative);
  EXPECT_FALSE(r->currentNative->isMaximized);
  EXPECT_EQ(r->error, "window mode transition failed; previous windowed fullscreen/maximized "
                      "flags were restored (native window transition timed out)");
  // The restore undoes just the flag that the attempt had changed; no fullscreen mutation is sent.
  EXPECT_EQ(window.mutations, (std::vector{WindowMutation::maximize, WindowMutation::unmaximize}));
}

TEST_F(WindowProbeTest, FailedRestoreNamesBothTexts) {
  window.resizes_while_maximized = true;
  // The restore's mutation is refused by the window.
  auto o = ops();
  // Only the way back fails. Maximize still reaches the window, which then keeps resizing until
  // the transition times out and a restore is due.
  o.mutate = [this](WindowMutation m) -> std::expected<void, std::string> {
    if (m == WindowMutation::unmaximize) return std::unexpected(std::string("not now"));
    window.mutate(m);
    return {};
  };
  auto c = clock.clocks();
  auto r = set_window_probe_mode("main", WindowProbeMode::maximized, clock.unix_start() + 15000,
                                 o, c);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->restoredPreviousMode);
  EXPECT_EQ(r->error,
            "window mode transition failed (native window transition timed out); restoring exact "
            "fullscreen/maximized flags for windowed also failed (restore window: not now)");
  ASSERT_TRUE(r->currentNative);
  // The refused unmaximize changed nothing, and the answer reports the window as it really is now.
  EXPECT_TRUE(r->currentNative->isMaximized);
}

TEST_F(WindowProbeTest, OneProbeAtATimeAndOnlyForTheMainWindow) {
  // Keeps the first probe waiting for its snapshot, with the flag raised, for as long as the
  // second one needs.
  ui.hold();
  auto first = std::async(std::launch::async, [&] { return probe(WindowProbeMode::windowed); });
  // Without this wait the second call could run before the first has been admitted.
  ui.await_posted(1);
  // Returns while the thread is still held, so the refusal does not depend on a snapshot.
  auto second = probe(WindowProbeMode::windowed);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a native window probe transition is already running");
  ui.release();
  ASSERT_TRUE(first.get());
  EXPECT_TRUE(probe(WindowProbeMode::windowed));  // admitted again

  auto other = probe(WindowProbeMode::windowed, 15000, "other");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "window \"other\" is not allowed to use the window probe");
  // A quotation mark in the label is escaped in the message.
  auto quoted = probe(WindowProbeMode::windowed, 15000, "a\"b");
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error(), "window \"a\\\"b\" is not allowed to use the window probe");
}

TEST_F(WindowProbeTest, HeldUserInterfaceThreadTimesTheSnapshotOutAndTheLateTaskReadsNothing) {
  ui.hold();
  auto r = std::async(std::launch::async, [&] { return probe(WindowProbeMode::windowed); });
  // The clock may move only once the probe has posted its snapshot; a probe that started after the
  // jump would count its 1 s from the later time.
  ui.await_posted(1);
  clock.advance(1001ms);  // past the first snapshot's 1 s
  auto answer = r.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "native window snapshot timed out");
  // The flag is lowered at the timeout, although the posted task is still in the queue.
  EXPECT_FALSE(shell::WINDOW_PROBE_TRANSITION_ACTIVE.load());
  ui.release();
  // Lets the late task run to its end before the count is checked; otherwise zero reads would
  // prove nothing.
  ui.drain();
  EXPECT_EQ(window.reads, 0);  // it found its deadline passed
}

TEST_F(WindowProbeTest, RefusedOrDroppedSnapshotAndAnUnwindingProbeClearTheFlag) {
  ui.refuse();
  auto refused = probe(WindowProbeMode::windowed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "schedule native window snapshot: the main loop is gone");
  EXPECT_FALSE(shell::WINDOW_PROBE_TRANSITION_ACTIVE.load());

  auto o = ops();
  o.post = [](std::function<void()> task) -> std::expected<void, std::string> {
    // Destroying the task unrun must give an answer of its own, distinct from the timeout text.
    task = nullptr;  // dropped unrun
    return {};
  };
  auto c = clock.clocks();
  auto dropped = set_window_probe_mode("main", WindowProbeMode::windowed,
                                       clock.unix_start() + 15000, o, c);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "native window snapshot task was dropped");

  // An exception out of the settle's sleep unwinds the command.
  FakeUiThread running;
  // Starts from fresh callbacks with a second thread, since ui was told to refuse posts. The first
  // snapshot has to succeed for the probe to get as far as sleeping.
  o = ops();
  o.post = running.post();
  c.sleep_until = [](SteadyClock::time_point) { throw std::runtime_error("stop"); };
  EXPECT_THROW((void)set_window_probe_mode("main", WindowProbeMode::windowed,
                                           clock.unix_start() + 15000, o, c),
               std::runtime_error);
  // The flag must also fall when an exception leaves the command, or each later probe would be
  // turned away.
  EXPECT_FALSE(shell::WINDOW_PROBE_TRANSITION_ACTIVE.load());
}

}  // namespace
}  // namespace quorvane::commands::window_probe
