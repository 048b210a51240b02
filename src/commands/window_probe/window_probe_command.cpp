/*
 * Moves the main window into a requested mode, waits until its reported state holds still, and on
 * failure tries to bring the earlier fullscreen and maximized flags back. Each read or change of
 * the window is a task posted to the user-interface thread, while the calling thread waits for it
 * under a deadline. The first snapshot, the transition and the restore each have a time limit, cut
 * to the deadline the caller gave. A process-wide flag is held from before the first snapshot
 * until the return. Refusals and failures before the transition come back as errors, and a failed
 * transition as a result with `ok` false.
 */
#include "commands/window_probe/window_probe_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "json/nlohmann.h"
#include "json/output.h"
#include "native_present/diagnostics_commands.h"
#include "shell/blocking_pool.h"
#include "shell/window_probe.h"

namespace quorvane::commands::window_probe {
namespace {

using namespace std::chrono_literals;
using automation_window::run_ui_task;
using automation_window::UiTaskTexts;
using Time = SteadyClock::time_point;

// The four windows bound the phases in turn: 1 s + 8 s + 4 s + 0.25 s is 13.25 s at most, and less
// when the caller's deadline comes sooner.
constexpr auto kFirstSnapshotWindow = 1s;
constexpr auto kTransitionWindow = 8s;
constexpr auto kRestoreWindow = 4s;
constexpr auto kAfterRestoreWindow = 250ms;
// Held back from a mutation's time so that the change can still settle afterwards. Three equal
// snapshots 100 ms apart need 200 ms of pauses, which leaves about 150 ms for the snapshots
// themselves.
constexpr auto kMutationReserve = 350ms;
constexpr auto kSettleInterval = 100ms;
// A flag can change while the window is still moving, so one matching snapshot does not prove that
// the transition is over.
constexpr int kSettledCount = 3;

constexpr std::string_view kTransitionTimedOut = "native window transition timed out";

// The return after the switch covers a value outside the enumerators, so the function cannot run
// off its end.
const char* mode_name(WindowProbeMode mode) {
  switch (mode) {
    case WindowProbeMode::windowed:
      return "windowed";
    case WindowProbeMode::maximized:
      return "maximized";
    case WindowProbeMode::fullscreen:
      return "fullscreen";
  }
  return "windowed";
}

// What a settle waits for: each given flag as given.
struct Target {
  std::optional<bool> fullscreen;
  std::optional<bool> maximized;
  // An empty flag accepts either state.
  bool met_by(const WindowProbeSnapshot& s) const {
    return (!fullscreen || s.isFullscreen == *fullscreen) &&
           (!maximized || s.isMaximized == *maximized);
  }
};

// A change is judged only by the flag it touches; the other one is left to the next round of
// `converge`.
Target target_of(WindowMutation m) {
  switch (m) {
    case WindowMutation::fullscreen_on:
      return {true, std::nullopt};
    case WindowMutation::fullscreen_off:
      return {false, std::nullopt};
    case WindowMutation::maximize:
      return {std::nullopt, true};
    case WindowMutation::unmaximize:
      return {std::nullopt, false};
  }
  return {};
}

// Visibility, focus and occlusion are left out, so a window that merely loses focus does not
// restart the count in `settle`.
bool same_geometry(const WindowProbeSnapshot& a, const WindowProbeSnapshot& b) {
  return a.scaleFactor == b.scaleFactor &&
         a.innerSizePhysical.width == b.innerSizePhysical.width &&
         a.innerSizePhysical.height == b.innerSizePhysical.height &&
         a.outerSizePhysical.width == b.outerSizePhysical.width &&
         a.outerSizePhysical.height == b.outerSizePhysical.height &&
         a.outerPositionPhysical.x == b.outerPositionPhysical.x &&
         a.outerPositionPhysical.y == b.outerPositionPhysical.y &&
         a.isFullscreen == b.isFullscreen && a.isMaximized == b.isMaximized;
}

// Clears the transition flag on every way out of the command once it was taken.
struct TransitionGuard {
  // The release order makes the writes of this transition visible to a thread that reads the
  // cleared flag with acquire order.
  ~TransitionGuard() {
    shell::WINDOW_PROBE_TRANSITION_ACTIVE.store(false, std::memory_order_release);
  }
};

// Holds the window operations and clocks of one call by reference, so it must not outlive that
// call. The tasks it posts take copies instead.
class Probe {
public:
  Probe(const ProbeWindowOps& window, const WindowClocks& clocks)
      : window_(window), clocks_(clocks) {}

  Time now() const { return clocks_.now(); }

  std::expected<WindowProbeSnapshot, std::string> snapshot(Time deadline) {
    // Going through a local lets the lambda copy the clocks instead of capturing `this`. A task
    // can still be queued when the wait has timed out, and may then run after this call has
    // returned.
    const WindowClocks& clocks = clocks_;
    auto read = window_.read;
    return run_ui_task<WindowProbeSnapshot>(
        window_.post, clocks_, deadline,
        [clocks, read, deadline]() -> std::expected<WindowProbeSnapshot, std::string> {
          // Checked again on the user-interface thread, because the task may have sat in the queue
          // past the time its caller waits.
          if (clocks.now() >= deadline) {
            return std::unexpected(
                std::string("native window snapshot expired before reaching AppKit"));
          }
          return read();
        },
        UiTaskTexts{"schedule native window snapshot: ", "native window snapshot task was dropped",
                    "native window snapshot timed out"});
  }

  std::expected<void, std::string> mutate(WindowMutation m, Time deadline) {
    // With 350 ms or less left nothing is posted. With 1000 ms left, the change has to be done
    // within 650 ms.
    if (deadline - now() <= kMutationReserve) {
      return std::unexpected(std::string("native window mutation has no time left to settle"));
    }
    const Time until = deadline - kMutationReserve;
    const WindowClocks& clocks = clocks_;
    auto apply = window_.mutate;
    return run_ui_task<void>(
        window_.post, clocks_, until,
        [clocks, apply, until, m]() -> std::expected<void, std::string> {
          // Without this check a change stuck in the queue could alter the window after the caller
          // has given up on it and begun to restore.
          if (clocks.now() >= until) {
            return std::unexpected(
                std::string("native window mutation expired before reaching AppKit"));
          }
          auto done = apply(m);
          if (done) return done;
          switch (m) {
            case WindowMutation::fullscreen_on:
            case WindowMutation::fullscreen_off:
              return std::unexpected("set fullscreen state: " + done.error());
            case WindowMutation::maximize:
              return std::unexpected("maximize window: " + done.error());
            case WindowMutation::unmaximize:
              return std::unexpected("restore window: " + done.error());
          }
          return done;
        },
        UiTaskTexts{"schedule native window mutation: ", "native window mutation task was dropped",
                    "native window mutation timed out"});
  }

  // Returns when three snapshots in a row meet the target with the same geometry. Snapshots A, B,
  // B, B, all meeting it, count 1, 1, 2, 3 and return at the fourth, after about 300 ms of pauses.
  // One that misses the target sets the count back to zero, and a failed snapshot ends the wait
  // with its error.
  std::expected<WindowProbeSnapshot, std::string> settle(Target target, Time deadline) {
    std::optional<WindowProbeSnapshot> previous;
    int count = 0;
    for (;;) {
      auto s = snapshot(deadline);
      if (!s) return s;
      if (target.met_by(*s)) {
        if (previous && same_geometry(*previous, *s)) {
          count = std::min(count + 1, 255);
        } else {
          previous = *s;
          count = 1;
        }
        if (count >= kSettledCount) return s;
      } else {
        previous.reset();
        count = 0;
      }
      // The time is tested on both sides of the sleep: before it, so as not to sleep with nothing
      // left, and after it, so as not to post another snapshot when the sleep ran up to the
      // deadline.
      if (now() >= deadline) return std::unexpected(std::string(kTransitionTimedOut));
      clocks_.sleep_until(std::min(now() + kSettleInterval, deadline));
      if (now() >= deadline) return std::unexpected(std::string(kTransitionTimedOut));
    }
  }

  // `attempted` is reported on failure too, so the caller can tell whether a change was tried.
  struct Converged {
    std::expected<WindowProbeSnapshot, std::string> settled;
    bool attempted = false;
  };

  // Makes one change per round and then reads the window afresh, since a change may move the other
  // flag as well. To go from fullscreen to maximized, it leaves fullscreen, maximizes if the
  // window came out unmaximized, and then finds nothing left to change. The loop ends with that
  // final settle or with the first error, and the deadline bounds each step.
  Converged converge(bool fullscreen, bool maximized, Time deadline) {
    bool attempted = false;
    for (;;) {
      auto s = snapshot(deadline);
      if (!s) return {std::unexpected(std::move(s.error())), attempted};
      std::optional<WindowMutation> m;
      if (s->isFullscreen) {
        // Fullscreen is kept only if the maximized flag is right too. Otherwise the window leaves
        // fullscreen first, even when fullscreen is the goal, and enters it again once the flag
        // has been corrected.
        if (!(fullscreen && s->isMaximized == maximized)) m = WindowMutation::fullscreen_off;
      } else if (s->isMaximized != maximized) {
        m = maximized ? WindowMutation::maximize : WindowMutation::unmaximize;
      } else if (fullscreen) {
        m = WindowMutation::fullscreen_on;
      }
      // Even with no change due, both flags and the geometry must hold still before this counts as
      // reached.
      if (!m) return {settle({fullscreen, maximized}, deadline), attempted};
      // Set before the call, because a change that reports a failure or a timeout may still have
      // reached the window.
      attempted = true;
      if (auto done = mutate(*m, deadline); !done) {
        return {std::unexpected(std::move(done.error())), attempted};
      }
      if (auto settled = settle(target_of(*m), deadline); !settled) {
        return {std::move(settled), attempted};
      }
    }
  }

private:
  const ProbeWindowOps& window_;
  const WindowClocks& clocks_;
};

// Only the main window may use the probe.
std::expected<void, std::string> check_probe_window(std::string_view label) {
  if (label == "main") return {};
  std::string quoted;
  json::append_quoted(quoted, label);
  return std::unexpected("window " + quoted + " is not allowed to use the window probe");
}

}  // namespace

// An absent snapshot counts as needing activation, since nothing is known about the window.
// Occlusion counts against it only when the value equals false.
bool needs_activation(const std::optional<WindowProbeSnapshot>& s) {
  if (!s) return true;
  return !(s->isVisible && s->isFocused && !s->isMinimized && s->occlusionVisible != false);
}

std::expected<WindowProbeResult, std::string> set_window_probe_mode(
    std::string_view label, WindowProbeMode mode, std::uint64_t expires_at_unix_ms,
    const ProbeWindowOps& window, const WindowClocks& clocks) {
  if (auto allowed = check_probe_window(label); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  auto unix_now = clocks.unix_ms();
  if (!unix_now) {
    return std::unexpected("read system time for window probe deadline: " + unix_now.error());
  }
  Probe probe(window, clocks);
  // The caller's expiry is wall-clock time. It is converted to the steady clock once, so a later
  // adjustment of the system time does not move the deadline.
  auto probe_deadline = shell::window_probe_deadline(*unix_now, expires_at_unix_ms, probe.now());
  if (!probe_deadline) return std::unexpected(std::move(probe_deadline.error()));
  const Time p = *probe_deadline;
  if (auto begun = shell::begin_window_probe_transition(); !begun) {
    return std::unexpected(std::move(begun.error()));
  }
  // Created only after the flag was taken; placed earlier, a refused call would clear the flag of
  // the transition that is still running.
  TransitionGuard guard;

  auto first = probe.snapshot(std::min(p, probe.now() + kFirstSnapshotWindow));
  if (!first) return std::unexpected(std::move(first.error()));
  // Kept to the end, because the restore aims at these flags and the error texts name this mode.
  const WindowProbeSnapshot s0 = *first;

  WindowProbeResult result;
  result.requestedMode = mode;
  result.previousNative = s0;
  // A window that is hidden, minimized, unfocused or covered is not changed at all. The previous
  // mode counts as restored because nothing moved, and `modeSettled` tells whether the window was
  // in the requested mode anyway.
  if (needs_activation(s0)) {
    result.ok = false;
    result.modeSettled = s0.mode == mode;
    result.needsUserActivation = true;
    result.transitionAttempted = false;
    result.restoredPreviousMode = true;
    result.currentNative = s0;
    return result;
  }
  // The first snapshot may have used up to a second, so the deadline is checked again before
  // anything is changed.
  if (auto enough = shell::check_window_probe_deadline(p, probe.now()); !enough) {
    return std::unexpected(std::move(enough.error()));
  }

  const Time d = std::min(p, probe.now() + kTransitionWindow);
  Probe::Converged moved;
  switch (mode) {
    // Fullscreen accepts either maximized state, which `converge` cannot express because it takes
    // both flags as plain values. This case therefore makes its single change itself, and none
    // when the window is already fullscreen.
    case WindowProbeMode::fullscreen: {
      auto s = probe.snapshot(d);
      if (!s) {
        moved = {std::unexpected(std::move(s.error())), false};
      } else if (s->isFullscreen) {
        moved = {probe.settle({true, std::nullopt}, d), false};
      } else if (auto done = probe.mutate(WindowMutation::fullscreen_on, d); !done) {
        moved = {std::unexpected(std::move(done.error())), true};
      } else {
        moved = {probe.settle({true, std::nullopt}, d), true};
      }
      break;
    }
    case WindowProbeMode::maximized:
      moved = probe.converge(false, true, d);
      break;
    case WindowProbeMode::windowed:
      moved = probe.converge(false, false, d);
      break;
  }
  result.transitionAttempted = moved.attempted;
  if (moved.settled) {
    // Reaching the mode is not enough for `ok`: a window that lost focus or was covered on the way
    // gives `modeSettled` true and `ok` false.
    result.ok = !needs_activation(*moved.settled);
    result.modeSettled = true;
    result.needsUserActivation = needs_activation(*moved.settled);
    result.restoredPreviousMode = false;
    result.currentNative = *moved.settled;
    return result;
  }

  // Restore the flags the window had before the call.
  const std::string e = moved.settled.error();
  // The restore gets up to 4 s of its own, as the transition may have used up its window, but it
  // still ends by the caller's deadline.
  auto restored =
      probe.converge(s0.isFullscreen, s0.isMaximized, std::min(p, probe.now() + kRestoreWindow));
  result.ok = false;
  result.modeSettled = false;
  if (restored.settled) {
    const WindowProbeSnapshot& r = *restored.settled;
    // Only the two flags are compared; size and position may differ from before.
    result.restoredPreviousMode =
        r.isFullscreen == s0.isFullscreen && r.isMaximized == s0.isMaximized;
    result.currentNative = r;
    result.error = std::string("window mode transition failed; previous ") + mode_name(s0.mode) +
                   " fullscreen/maximized flags were restored (" + e + ")";
  } else {
    result.restoredPreviousMode = false;
    // A last short look, so the result can say where the window ended up. If it fails too, no
    // current state is set and activation is reported as needed.
    auto last = probe.snapshot(std::min(p, probe.now() + kAfterRestoreWindow));
    if (last) result.currentNative = *last;
    result.error = "window mode transition failed (" + e +
                   "); restoring exact fullscreen/maximized flags for " + mode_name(s0.mode) +
                   " also failed (" + restored.settled.error() + ")";
  }
  result.needsUserActivation = needs_activation(result.currentNative);
  return result;
}

// The result passes through an ordered document, which keeps the members in the order they were
// written, while the native snapshot goes to the helper as text, or as empty when there is none.
std::string window_probe_answer_text(const WindowProbeResult& result) {
  auto object = nlohmann::ordered_json::parse(json::to_text(result));
  std::optional<std::string> probe;
  if (result.currentNative) probe = json::to_text(*result.currentNative);
  native_present::write_current_native_member(object, probe);
  return object.dump();
}

void register_window_probe_command(shell::Dispatcher& dispatcher,
                                   std::shared_ptr<const ProbeWindowOps> window,
                                   std::string no_window_text) {
  (void)dispatcher.register_deferred(
      "set_dev_window_probe_mode",
      [window, no_window_text](shell::CommandCall& call, shell::Resolver resolver) {
        auto mode = call.arg<WindowProbeMode>("mode");
        if (!mode) return (void)resolver.resolve(std::unexpected(std::move(mode.error())));
        auto expires = call.arg<std::uint64_t>("expiresAtUnixMs");
        if (!expires) return (void)resolver.resolve(std::unexpected(std::move(expires.error())));
        // Copied into a string, because the task on the blocking pool needs it after this handler
        // has returned.
        std::string label(call.window_label());
        // The label is checked even without a window, so a window other than the main one gets the
        // same refusal in both cases.
        if (!window) {
          auto allowed = check_probe_window(label);
          return (void)resolver.resolve(
              std::unexpected(allowed ? no_window_text : std::move(allowed.error())));
        }
        // The probe waits up to its 15 s on the user-interface thread's answers: on the
        // blocking pool, never on a runtime worker.
        shell::answer_from_blocking_pool(
            std::move(resolver), [window, label, mode = *mode, expires = *expires]() {
              auto result = set_window_probe_mode(label, mode, expires, *window);
              if (!result) return shell::CommandResult(std::unexpected(std::move(result.error())));
              return shell::CommandResult(
                  shell::Answer::from_json_text(window_probe_answer_text(*result)));
            });
      });
}

}  // namespace quorvane::commands::window_probe
