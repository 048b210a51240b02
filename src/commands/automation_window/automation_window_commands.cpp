/*
 * Serves three automation commands. The two focus commands fix a deadline, hand one closure to the
 * user-interface thread through `run_ui_task` and block until it answers or the deadline passes;
 * the focus closure itself tries up to two activations before it moves keyboard focus into the web
 * view. The GPU wait does not block its caller: it answers from a settled outcome, or moves its
 * resolver into a job on the blocking pool. Failures travel as text in `std::expected` and are
 * prefixed where they gain context.
 */
#include "commands/automation_window/automation_window_commands.h"

#include <algorithm>

#include "live/blocking_tasks.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::automation_window {
namespace {

// In field order: refused by the loop, dropped unrun, too late. The first ends in a colon and a
// space because the refusal's own text is appended to it directly.
constexpr UiTaskTexts kFocusTexts{"schedule Windows main-window focus: ",
                                  "Windows main-window focus task was dropped",
                                  "Windows main-window focus timed out"};
constexpr UiTaskTexts kFocusStateTexts{"schedule main-window focus state: ",
                                       "main-window focus state task was dropped",
                                       "main-window focus state timed out"};

// Goes before a cancelled, thrown or panicked job's text; an error of the build itself is answered
// without it.
constexpr std::string_view kGpuWaitFailed = live::kGpuPrecompileFailed;

// The call of one GPU wait, answered once: by its job, or as cancelled when the pool drops
// the job unrun (a later answer is dropped).
struct GpuWaitJob {
  explicit GpuWaitJob(shell::Resolver r) : resolver(std::move(r)) {}
  // A copy's destructor would answer the call as cancelled while the other copy still worked on
  // it.
  GpuWaitJob(const GpuWaitJob&) = delete;
  GpuWaitJob& operator=(const GpuWaitJob&) = delete;
  // Runs when the last closure holding the job is gone, so after a normal answer too; there this
  // one comes second and has no effect.
  ~GpuWaitJob() {
    resolver.resolve(
        std::unexpected(std::string(kGpuWaitFailed) + std::string(shell::kTaskCancelled)));
  }
  shell::Resolver resolver;
};

// The pipelines themselves stay behind: success is only told as null. The error is copied, since
// the outcome is read through a const reference.
template <class Outcome>
shell::CommandResult gpu_wait_answer(const Outcome& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return shell::Answer::null();
}

// Leaves the unavailable text exact, so that it can still be recognised by comparison; "no
// display" would become "failed to read main window handle: no display".
std::string handle_error(std::string e) {
  if (e == kMainWindowUnavailable) return e;
  return "failed to read main window handle: " + e;
}

// The focus task's body, on the user-interface thread.
std::expected<void, std::string> foreground_main_window(const MainWindowFocusOps& ops,
                                                        const WindowClocks& clocks,
                                                        SteadyClock::time_point deadline) {
  // The task can wait in the loop's queue until its caller has given up. Ending here keeps it from
  // pulling the window to the front long after the request.
  if (clocks.now() >= deadline) {
    return std::unexpected(std::string("Windows focus task expired before reaching the UI thread"));
  }
  // Comes before the active check, as a hidden or iconified window has to be shown before it can
  // be activated.
  if (auto restored = ops.restore(); !restored) {
    if (restored.error() == kMainWindowUnavailable) return restored;
    return std::unexpected("failed to restore main window: " + restored.error());
  }
  if (auto owner = ops.check_ui_thread(); !owner) return owner;
  auto active = ops.native_active();
  if (!active) return std::unexpected(handle_error(std::move(active.error())));
  // A window that is already active skips both attempts but still gets the web view focus below.
  if (!*active) {
    // The direct attempt.
    if (auto presented = ops.present(); !presented) return presented;
    // The wait is cut at the deadline: started 1.8 s into the 2 s, it gets 200 ms instead of 400.
    auto direct = ops.await_active(std::min(clocks.now() + kActivationWait, deadline));
    if (!direct) return std::unexpected(handle_error(std::move(direct.error())));
    if (!*direct) {
      // The second attempt: raised, then activated through the window manager.
      auto raised = ops.raise_and_activate();
      // A failed raise does not end the task, because the window may still become active from the
      // first request. Its text is kept only for the refusal message.
      const std::string kept = raised ? std::string("BringWindowToTop succeeded")
                                      : "BringWindowToTop failed: " + raised.error();
      // The clock is read again, so the second attempt has 400 ms of its own, if the deadline
      // leaves that much.
      auto attached = ops.await_active(std::min(clocks.now() + kActivationWait, deadline));
      if (!attached) return std::unexpected(handle_error(std::move(attached.error())));
      if (!*attached) {
        return std::unexpected(
            "Windows refused to foreground the main window (direct SetForegroundWindow=false, "
            "attached SetForegroundWindow=false, " +
            kept + ")");
      }
    }
  }
  if (auto focused = ops.focus_web_view(); !focused) {
    return std::unexpected("failed to focus main webview: " + focused.error());
  }
  return {};
}

}  // namespace

std::expected<MainWindowFocusState, std::string> main_window_focus_state(
    const MainWindowFocusOps& ops, const WindowClocks& clocks) {
  // Taken before the post, so time spent in the loop's queue counts against the 2 s.
  const auto deadline = clocks.now() + kFocusDeadline;
  // The task owns its copy of the reader: it may run after this call has given up.
  return run_ui_task<MainWindowFocusState>(
      ops.post, clocks, deadline, [read = ops.focus_state] { return read(); }, kFocusStateTexts);
}

std::expected<void, std::string> focus_main_window(const MainWindowFocusOps& ops,
                                                   const WindowClocks& clocks) {
  // One instant bounds both the caller's wait and the waits inside the task.
  const auto deadline = clocks.now() + kFocusDeadline;
  // The task owns copies of what it uses: it may run after this call has given up.
  return run_ui_task<void>(
      ops.post, clocks, deadline,
      [ops, clocks, deadline] { return foreground_main_window(ops, clocks, deadline); },
      kFocusTexts);
}

void register_automation_window_commands(shell::Dispatcher& dispatcher,
                                         std::shared_ptr<const MainWindowFocusOps> ops,
                                         std::string no_window_text,
                                         GpuPipelinesSource pipelines) {
  (void)dispatcher.register_spawning(
      "get_automation_main_window_focus_state",
      [ops, no_window_text]() -> shell::CommandResult {
        if (!ops) return std::unexpected(no_window_text);
        auto state = main_window_focus_state(*ops);
        if (!state) return std::unexpected(std::move(state.error()));
        return shell::Answer::from_json_text(json::to_text(*state));
      });
  (void)dispatcher.register_spawning(
      "focus_automation_main_window", [ops, no_window_text]() -> shell::CommandResult {
        if (!ops) return std::unexpected(no_window_text);
        auto focused = focus_main_window(*ops);
        if (!focused) return std::unexpected(std::move(focused.error()));
        return shell::Answer::null();
      });
  (void)dispatcher.register_deferred(
      "wait_for_automation_gpu_precompile",
      [source = std::make_shared<const GpuPipelinesSource>(std::move(pipelines))](
          shell::CommandCall&, shell::Resolver resolver) {
        // A settled outcome is final: answering it here gives what the pool job would.
        if (source->settled) {
          // No value means that the build has not ended; the call then goes on to the pool.
          if (auto outcome = source->settled()) {
            resolver.resolve(gpu_wait_answer(*outcome));
            return;
          }
        }
        // The job answers the call itself: while the build runs it holds one thread of the
        // blocking pool and no worker of the async runtime.
        auto job = std::make_shared<GpuWaitJob>(std::move(resolver));
        // Job and source are shared because they must outlive this handler's return, and copies of
        // the closure must use one resolver.
        shell::post_blocking([job, source] {
          try {
            job->resolver.resolve(gpu_wait_answer(source->obtain()));
          } catch (const std::exception& e) {
            // Caught here so that the caller learns the reason; otherwise the destructor could
            // only report a cancelled job.
            job->resolver.resolve(std::unexpected(std::string(kGpuWaitFailed) + e.what()));
          } catch (...) {
            job->resolver.resolve(
                std::unexpected(std::string(kGpuWaitFailed) + std::string(shell::kTaskPanicked)));
          }
        });
      });
}

void register_automation_window_commands(shell::Dispatcher& dispatcher,
                                         std::shared_ptr<const MainWindowFocusOps> ops,
                                         std::string no_window_text,
                                         std::function<gpu::GpuPipelinesOutcome()> obtain) {
  // The empty braces matter: left out, `settled` would default to the process's registry and could
  // answer for a different one than `obtain` reads.
  register_automation_window_commands(dispatcher, std::move(ops), std::move(no_window_text),
                                      GpuPipelinesSource{std::move(obtain), {}});
}

}  // namespace quorvane::commands::automation_window
