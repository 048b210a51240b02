#pragma once
// The live render pump's runtime state as the process clean-up uses it, the clean-up
// itself, and the stop record the pump sends when a run ends.
//
// Every close request of the main window, its destruction and every start of a page load in
// it stop all of the pump's runs (`stop_all_runs_for_cleanup`) and hand them to the drain
// thread "quorvane-live-render-drain" (`start_process_cleanup`). The drain waits a bounded
// time for the stopped runs to settle (worker ended, Live presentation completed), then
// drains each run once: its Canvas Output entries are dropped, its shared-frame binding is
// released and its id joins the recently finished ids; a run it cannot drain is logged and
// stays in the run table. A lock whose holder failed is still taken and used here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable.h"
#include "shell/app_exit.h"
#include "shell/live_pump_counters.h"

namespace quorvane::shell {

class App;

inline constexpr std::string_view kLiveRenderDrainThreadName = "quorvane-live-render-drain";
// Linux keeps the first 15 bytes of a thread's name; this is what the system shows.
inline constexpr std::string_view kLiveRenderDrainThreadOsName = "quorvane-live-r";
inline constexpr std::size_t kRecentlyFinishedRunLimit = 8;
// How long the drain waits for stopped runs to settle before it drains what it can.
inline constexpr std::chrono::milliseconds kLiveRenderDrainSettleWait{5000};
inline constexpr std::string_view kLiveRenderPumpStoppedEvent = "live-render-pump-stopped";
inline constexpr std::string_view kUndrainedPresentationMessage =
    "process cleanup retained an undrained Live presentation";

// The Live presentation of a run: what the Canvas Output shows of it until the presenter has
// handled the run's last frame. Shared by the run and by a drain that holds it.
class LivePresentation {
public:
  // The presenter is done with the run; `error` when its drain failed.
  void complete(std::optional<std::string> error = std::nullopt);
  bool is_complete() const;
  // The presenter's outcome: success, or the drain's error text (also while not complete).
  std::expected<void, std::string> outcome() const;
  // Set when the run's outcome has been taken.
  void mark_finished();
  bool finished() const;

private:
  mutable std::mutex mutex_;
  bool complete_ = false;
  bool finished_ = false;
  std::optional<std::string> error_;
};

// One run of the pump, shared by the run table, its worker and commands.
struct LivePumpRun {
  explicit LivePumpRun(std::uint64_t run_id);

  // What the run's own lock guards.
  struct Slot {
    std::shared_ptr<LivePresentation> presentation;  // the presentation slot
  };
  // What the run's shared-frame binding lock guards.
  struct SharedFrames {
    bool bound = false;  // the shared-frame transport is bound to this run
  };

  const std::uint64_t id;
  std::shared_ptr<SharedRunStatus> status;  // phase and stop reason
  std::atomic<bool> stop_requested{false};  // the run's stop event, watched by its worker
  std::atomic<bool> has_worker{false};
  std::atomic<bool> worker_finished{false};
  base::Poisonable<Slot> lock;
  // Written only under `lock`, once the outcome was taken; read without it by the sweep of
  // the run table, which holds the runtime's lock. A drained run has settled for good.
  std::atomic<bool> drained{false};
  base::Poisonable<SharedFrames> shared_frames;
};

// The shared-frame transport: at most one run is bound; its pending posts wait for release.
struct SharedFrameTransport {
  struct PendingPost {
    std::uint64_t run_id = 0;
    std::uint64_t sequence = 0;
    bool released = false;
  };
  struct Binding {
    std::optional<std::uint64_t> bound_run;
    std::vector<PendingPost> posts;
  };
  base::Poisonable<Binding> lock;
};

// What the runtime's one lock guards.
struct LiveRenderPumpRegistry {
  std::uint64_t next_run_id = 1;
  std::shared_ptr<LivePumpRun> current;                        // the current run slot
  std::map<std::uint64_t, std::shared_ptr<LivePumpRun>> runs;  // the run table
  std::deque<std::uint64_t> recently_finished;                 // oldest first, at most 8
};

// The managed state of the live render pump; created with no runs.
class LiveRenderPumpRuntimeState {
public:
  base::Poisonable<LiveRenderPumpRegistry> registry;
  // The id of the current run, 0 when none.
  std::atomic<std::uint64_t> current_run_token{0};
  SharedFrameTransport shared_frame_transport;
};

// Registers a new prepared run holding `presentation` (may be null) and makes it current;
// the run that was current is finished as superseded.
std::shared_ptr<LivePumpRun> register_live_pump_run(LiveRenderPumpRuntimeState& state,
                                                    std::shared_ptr<LivePresentation> presentation);

// Stops `run` with `reason` unless it stopped already; a stop request that a supersede
// overtakes is recorded as superseded. True when the status changed.
bool finish_live_pump_run(LiveRenderPumpRuntimeState& state, LivePumpRun& run,
                          LivePumpStopReason reason);

// Appends `id` unless present; a ninth id drops the oldest.
void note_recently_finished_run(LiveRenderPumpRegistry& registry, std::uint64_t id);

struct LivePumpCleanupRuns {
  std::vector<std::uint64_t> run_ids;                            // every run in the table
  std::vector<std::shared_ptr<LivePresentation>> presentations;  // those the runs hold
};

// Under the runtime's lock: ends the current run slot, tells every run in the table to stop
// and collects their ids and Live presentations. Never fails.
LivePumpCleanupRuns stop_all_runs_for_cleanup(LiveRenderPumpRuntimeState& state);

// The worker has ended and, when the run holds a Live presentation, it has completed.
bool live_pump_run_is_settled(LivePumpRun& run);
bool live_pump_run_is_settled(const LivePumpRun& run, const LivePumpRun::Slot& locked);
// With the run's lock held: takes the run's terminal outcome. Success marks the presentation
// finished and empties the slot; failure is the drain's error text.
std::expected<void, std::string> take_live_pump_run_outcome(LivePumpRun& run,
                                                            LivePumpRun::Slot& locked);

// Under the transport's lock: when it is bound to `run_id`, releases the run's pending posts
// and unbinds it; otherwise nothing.
void release_shared_frame_run(SharedFrameTransport& transport, std::uint64_t run_id);

struct ProcessCleanupServices {
  // Drops the Canvas Output's queued entries of a run; empty: there are none.
  std::function<void(std::uint64_t run_id)> drop_canvas_output_run_entries;
  std::chrono::milliseconds settle_wait = kLiveRenderDrainSettleWait;
  // Called on the drain thread when its pass is over (tests).
  std::function<void()> finished;
};

// Stops every run and, when there were any, starts the detached drain thread. False when
// nothing was started (no runtime state, no runs, or no thread could be created).
bool start_process_cleanup(const std::shared_ptr<LiveRenderPumpRuntimeState>& runtime,
                           const ProcessCleanupServices& services);
// The same for the managed runtime state of `app`; nothing when it is not registered.
bool start_process_cleanup(App& app, const ProcessCleanupServices& services);

// The drain thread's body: one pass over `run_ids` in order.
void process_cleanup(LiveRenderPumpRuntimeState& runtime, const ProcessCleanupServices& services,
                     const std::vector<std::uint64_t>& run_ids);

// The stop record of a run, payload of "live-render-pump-stopped".
struct LiveRenderPumpStopResult {
  std::uint64_t run_id = 0;
  std::string status;                         // LiveRenderPumpStatus JSON, as the pump writes it
  std::optional<std::string> terminal_frame;  // LiveRenderPumpFrameReport JSON; null when none
  std::optional<std::string> error;           // left out when none
};

// Compact JSON: "runId", "status", "terminalFrame", then "error" when there is one.
std::string write_live_render_pump_stop_result(const LiveRenderPumpStopResult& result);

// "live-render-pump-stopped" with the stop record to "main"; the framework's error on failure.
std::expected<void, std::string> emit_live_render_pump_stopped(
    ShellFramework& framework, const LiveRenderPumpStopResult& result);

}  // namespace quorvane::shell
