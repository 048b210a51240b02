#pragma once
// The live render pump's runtime state: the run registry every pump command, the worker, the
// drain at window close and the process clean-up share, the records of a run, and the stop
// record the pump sends when a run ends.
//
// One generation cell says which run is current (its id, 0 when none); every run handle refers
// to that same cell. `active_slot` is the handle of the most recently registered run and is
// only ever replaced, so its status stays readable after the run stopped. `current_run` is the
// registered run that has not been armed yet. Runs stay in the run table until they are
// settled (stopped, and their worker, if they had one, has set its completion latch) and
// finalised; the ids of the last 8 finalised runs are remembered so that finalising one of
// them again is a no-op.
//
// Lock order: registry lock, then slot lock, then a run's status lock; the registry lock may
// be held while a run's latch lock is taken and its stop event written. A run's finalisation
// lock is released before the registry lock is taken again. Latch waits never happen under
// any of these locks. A lock whose holder failed is still taken and used here.
//
// Every close request of the main window, its destruction and every start of a page load in
// it stop all of the pump's runs and hand them to the drain thread
// "quorvane-live-render-drain" (`start_process_cleanup`). The drain waits a bounded time for
// the stopped runs to settle, then finalises each run once; a run it cannot finalise is logged
// and stays in the run table.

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
#include <variant>
#include <vector>

#include "base/poisonable.h"
#include "records/status_records.h"
#include "shell/app_exit.h"
#include "shell/live_pump_counters.h"
#include "shell/presentation_latch.h"
#include "shared_frames/shared_frame_ring.h"

namespace quorvane::renderer {
struct StackItem;
}
namespace quorvane::live {
struct PreparedLivePumpRun;
}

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
inline constexpr std::string_view kStopEventCreateFailed =
    "could not create Live render pump stop event: ";
inline constexpr std::string_view kTimerCreateFailed =
    "could not create Live render pump high-resolution timer: ";
inline constexpr std::string_view kStopEventSignalFailed =
    "could not signal Live render pump stop event";

// How a run's frames reach the editor page.
struct WindowsSharedBufferTransport {
  std::string document_generation;  // the editor ring's document the run must match
};
struct NativePresentTransport {
  std::uint64_t session = 0;
  std::uint64_t epoch = 0;
  std::uint64_t handoff_nonce = 0;
};
using LivePumpTransport = std::variant<WindowsSharedBufferTransport, NativePresentTransport>;
// "windowsSharedBuffer" or "nativePresent".
std::string_view live_pump_transport_name(const LivePumpTransport& transport);
bool is_shared_buffer_transport(const LivePumpTransport& transport);

// A run's stop event: an eventfd written once and never read, so it stays readable and every
// later wait on it returns at once.
class PumpStopEvent {
public:
  static std::expected<PumpStopEvent, std::string> create();
  PumpStopEvent(PumpStopEvent&& other) noexcept;
  PumpStopEvent& operator=(PumpStopEvent&& other) noexcept;
  ~PumpStopEvent();
  // Makes the event readable; a failure is logged and otherwise ignored.
  void signal() const;
  bool is_signalled() const;  // without waiting
  int fd() const { return fd_; }

private:
  explicit PumpStopEvent(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A run's frame pacing timer: a timerfd on the monotonic clock, armed with absolute deadlines.
class PumpDeadlineTimer {
public:
  static std::expected<PumpDeadlineTimer, std::string> create();
  PumpDeadlineTimer(PumpDeadlineTimer&& other) noexcept;
  PumpDeadlineTimer& operator=(PumpDeadlineTimer&& other) noexcept;
  ~PumpDeadlineTimer();
  int fd() const { return fd_; }

private:
  explicit PumpDeadlineTimer(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The native Canvas Output drain of a run, installed by its frame loop: asking it yields
// nothing once the drain ended cleanly, or the drain's error text.
class CanvasOutputDrain {
public:
  virtual ~CanvasOutputDrain() = default;
  virtual std::optional<std::string> outcome() = 0;
};

using LiveStackItems = std::vector<renderer::StackItem>;
// Target id, then parameter path, to the value that overrides it.
using LiveAudioOverrideTable = std::map<std::string, std::map<std::string, double>>;
// The audio overrides the page last stored on a run, with the revision it stored them under;
// `values` is empty until the first store.
struct LiveAudioOverrideSnapshot {
  std::shared_ptr<const LiveAudioOverrideTable> values;
  std::uint64_t revision = 0;
};

// One run of the pump, shared by the run table, the prepared run, its worker and commands.
struct LivePumpRun {
  struct TerminalFrame {
    std::optional<std::uint64_t> awaiting_sequence;  // a native frame the page still owes
    std::optional<std::string> report;               // LiveRenderPumpFrameReport JSON
    bool worker_exited = false;
  };
  struct LiveParameters {
    std::uint64_t revision = 0;
    std::shared_ptr<const LiveStackItems> items;
  };

  LivePumpRun(LivePumpTransport transport, LivePumpRunHandle slot, PumpStopEvent stop_event,
              PumpDeadlineTimer deadline_timer, std::shared_ptr<const LiveStackItems> items,
              std::shared_ptr<shared_frames::SharedFrameRingState> editor_ring);
  // Releases the run's frames in the editor ring; the stop event and the timer close with it.
  ~LivePumpRun();
  LivePumpRun(const LivePumpRun&) = delete;
  LivePumpRun& operator=(const LivePumpRun&) = delete;

  const LivePumpTransport transport;
  const LivePumpRunHandle slot;
  const std::uint64_t run_id;
  std::atomic<std::uint64_t> posted_frames{0};
  std::atomic<std::uint64_t> settled_frames{0};
  base::Poisonable<TerminalFrame> terminal_frame;
  base::Poisonable<std::shared_ptr<CanvasOutputDrain>> canvas_output_binding;
  const PumpStopEvent stop_event;
  const PumpDeadlineTimer deadline_timer;
  base::Poisonable<PresentationLatchHandle> completion_latch;
  base::Poisonable<LiveAudioOverrideSnapshot> audio_overrides;
  base::Poisonable<LiveParameters> live_parameters;
  base::Poisonable<bool> finalized;
  base::Poisonable<bool> shared_frames_held;

  // The run's status cell.
  SharedRunStatus& status() const { return *slot.status; }

private:
  const std::shared_ptr<shared_frames::SharedFrameRingState> editor_ring_;
};

// The registered, not yet armed run: its prepared request and its shared record.
struct PreparedRunEntry {
  std::shared_ptr<live::PreparedLivePumpRun> prepared;  // may be empty (tests)
  std::shared_ptr<LivePumpRun> run;
};

// What the slot lock guards.
struct LivePumpSlots {
  std::uint64_t next_generation = 1;
  std::optional<LivePumpRunHandle> active_slot;
};

// What the registry lock guards.
struct LiveRenderPumpRegistry {
  std::optional<PreparedRunEntry> current_run;
  std::deque<std::uint64_t> finalized_run_ids;                 // oldest first, at most 8
  std::map<std::uint64_t, std::shared_ptr<LivePumpRun>> runs;  // the run table
};

// The managed state of the live render pump; created with no runs.
class LiveRenderPumpRuntimeState {
public:
  LiveRenderPumpRuntimeState();
  explicit LiveRenderPumpRuntimeState(std::shared_ptr<shared_frames::SharedFrameRingState> ring);

  // The id of the current run, 0 when none; every run handle refers to this cell.
  const std::shared_ptr<PumpGenerationMarker> current_generation;
  base::Poisonable<LivePumpSlots> slots;
  // Held by a worker for its whole frame loop: one frame loop at a time.
  const std::shared_ptr<std::mutex> worker_lock;
  base::Poisonable<LiveRenderPumpRegistry> registry;
  // The editor page's shared-frame ring (the process's; tests give their own).
  const std::shared_ptr<shared_frames::SharedFrameRingState> editor_ring;
};

struct LivePumpRegistration {
  std::vector<PresentationLatchHandle> latches;  // of the earlier registered runs
  std::vector<std::uint64_t> superseded_ids;     // every earlier registered run
  std::shared_ptr<LivePumpRun> run;
  std::uint64_t run_id = 0;
};

// Registers a new prepared run and makes it current: the earlier slot's run is stopped as
// superseded, every registered run is told to stop, and the new run replaces `current_run`.
// Run ids count from 1 and wrap to 1, never 0. Fails (changing nothing) when the stop event
// or the timer cannot be created.
std::expected<LivePumpRegistration, std::string> register_live_pump_run(
    LiveRenderPumpRuntimeState& state, LivePumpTransport transport,
    std::shared_ptr<const LiveStackItems> items = {},
    std::shared_ptr<live::PreparedLivePumpRun> prepared = {});

// Stops the run of `slot` with `reason` while it is current (the generation cell swaps from its
// id to 0); a stopped run only turns from requested to superseded. True when the status changed.
bool finish_live_pump_run(const LivePumpRunHandle& slot, LivePumpStopReason reason);
// Under the slot lock: finishes the active slot when `only_id` is clear or its id is `id`.
void finish_active_live_pump_run(LiveRenderPumpRuntimeState& state, bool only_id, std::uint64_t id,
                                 LivePumpStopReason reason);
// A copy of the active slot's status, or none before the first registration.
std::optional<LiveRenderPumpRunStatus> live_render_pump_status_snapshot(
    LiveRenderPumpRuntimeState& state);
LiveRenderPumpRunStatus read_live_pump_run_status(const LivePumpRun& run);

struct LivePumpStopRequest {
  std::vector<PresentationLatchHandle> latches;  // of every registered run that has one
  std::shared_ptr<LivePumpRun> run;              // the stopped run, when still registered
};
// Stops the current run as requested (with `only_id`, only when it is the run `id`): empties
// `current_run` when it is that run and signals every registered run. Empty when nothing was
// ever registered or the id does not match.
LivePumpStopRequest request_live_pump_stop(LiveRenderPumpRuntimeState& state, bool only_id,
                                           std::uint64_t id);

struct LivePumpCleanupRuns {
  std::vector<std::uint64_t> run_ids;            // every run in the table
  std::vector<PresentationLatchHandle> latches;  // those the runs hold
};
// Under the registry lock: finishes the current run and every run in the table as superseded,
// drops the prepared run, signals every run and collects their ids and latches. Never fails.
LivePumpCleanupRuns supersede_and_collect_live_runs(LiveRenderPumpRuntimeState& state);

// Stopped, and its worker (if it had one) has set the completion latch.
bool live_pump_run_is_settled(LivePumpRun& run);
// The run's native Canvas Output drain outcome: nothing, or its error text (the handle is kept
// then, and a requested or completed run becomes presentFailed). A clean end drops the handle.
std::optional<std::string> take_live_pump_run_outcome(LivePumpRun& run);
// The same by id; none for an unknown id.
std::optional<std::string> take_live_pump_run_outcome_by_id(LiveRenderPumpRuntimeState& state,
                                                            std::uint64_t id);
// The frame report held as the run's terminal frame, or none.
std::optional<std::string> live_pump_run_terminal_frame(LivePumpRun& run);

// With the registry lock held: appends `id` unless present; a ninth id drops the oldest.
void note_finalized_live_pump_run(LiveRenderPumpRegistry& registry, std::uint64_t id);
// With the registry lock held: removes every settled and finalised run from the table.
void prune_finalized_live_pump_runs(LiveRenderPumpRegistry& registry);

// Drops the Canvas Output frames staged by a run; empty when there is no Canvas Output.
using DiscardCanvasOutputFrames = std::function<void(std::uint64_t run_id)>;

enum class LivePumpFinalization {
  finalized,    // now, or earlier (its id is among the remembered ones)
  missing,      // not in the run table
  unsettled,    // not settled, or its drain reported an error
};
// Finalises the run `id`: a settled run without a drain error gets its finalised flag, its
// staged Canvas Output frames discarded and (shared-buffer runs) its shared frames released;
// then its id is remembered and the table pruned.
LivePumpFinalization finalize_live_pump_run(LiveRenderPumpRuntimeState& state, std::uint64_t id,
                                            const DiscardCanvasOutputFrames& discard = {});
// True when the run is finalised afterwards.
bool finalize_stale_live_pump_run(LiveRenderPumpRuntimeState& state, std::uint64_t id,
                                  const DiscardCanvasOutputFrames& discard = {});

struct ProcessCleanupServices {
  DiscardCanvasOutputFrames drop_canvas_output_run_entries;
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

// The pump's threads that have not left yet: the run workers and the drain threads count
// themselves from before their start to their last step, so that the exit can wait for them.
void enter_live_pump_thread();
void leave_live_pump_thread();
std::size_t live_pump_threads_alive();
// Waits until no such thread is left or `bound` has passed; true when none is left.
bool wait_for_live_pump_threads(std::chrono::milliseconds bound);

// The drain thread's body: one pass over `run_ids` in order.
void process_cleanup(LiveRenderPumpRuntimeState& runtime, const ProcessCleanupServices& services,
                     const std::vector<std::uint64_t>& run_ids);

// The status record of a run as its JSON writer takes it.
records::LiveRenderPumpStatus live_pump_status_record(const LiveRenderPumpRunStatus& status);
// Compact JSON of the status: "runId", "presentationContract", "phase", "stopReason" when set,
// "counters".
std::string write_live_pump_run_status(const LiveRenderPumpRunStatus& status);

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
