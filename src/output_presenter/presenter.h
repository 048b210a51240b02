#pragma once

// An output presenter: one thread per window surface that presents queued frames in order,
// driven from other threads through one shared record.
//
// The record links three parties. Callers post work (jobs, clears, resizes, editor viewports)
// and wait for results; the presenter thread serves the record in a fixed order (close,
// clear, resize, viewport, job, then an idle poll every 16 ms) and delivers every admitted
// job exactly once through the completion callback; the surface presenter (GPU side) does the
// drawing on that thread only. All mutable fields sit behind the record's mutex; waiters read
// the wake counter under it, release it and block until the counter changes or their time
// runs out, so nobody blocks while holding the mutex.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include "output_presenter/present_job.h"
#include "output_presenter/present_surface.h"

namespace quorvane::output_presenter {

// A 32-bit counter that waiters block on until it changes or their time runs out.
class WakeCounter {
 public:
  uint32_t read() const;
  void bump();
  // True when the counter differs from `seen` before `deadline` (none: no limit).
  bool wait_changed(uint32_t seen, std::optional<Clock::time_point> deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  uint32_t value_ = 0;
};

// Raises a generation-like counter by one; on wrap it becomes 1, never 0.
inline uint64_t next_nonzero(uint64_t value) {
  return value == UINT64_MAX ? 1 : value + 1;
}

enum class StartupStatus { pending, ready, failed };

// The presenter thread's outcome of one editor viewport revision.
struct ViewportRevisionOutcome {
  enum class Kind { applied, presented, superseded, failed };
  Kind kind = Kind::applied;
  std::optional<Clock::time_point> presented_at;
  std::string message;  // failed
};

struct PresenterRecord {
  PresenterRecord(uint64_t activation, uint64_t session, bool editor, PresentSurface* host_surface,
                  Clock::duration timeout, uint32_t width, uint32_t height,
                  PresentCompletionCallback completion);

  // Fixed at construction.
  const uint64_t owner_activation;
  const uint64_t owner_session;
  const bool editor_mode;
  PresentSurface* const host;
  const Clock::duration startup_timeout;
  const uint32_t initial_width;
  const uint32_t initial_height;
  const PresentCompletionCallback callback;

  mutable std::mutex mutex;
  // Cleared first thing on close, before the lock is taken.
  std::atomic<bool> accepting{true};

  // Under `mutex`.
  bool running = true;
  bool exited = false;
  bool closed = false;
  StartupStatus startup = StartupStatus::pending;
  std::string startup_message;
  uint64_t generation = 1;
  std::deque<PresentJob> pending_jobs;
  struct RetiredJob {
    PresentJob job;
    PresentJobOutcome outcome;
  };
  std::deque<RetiredJob> outcomes;
  uint64_t last_accepted_sequence = 0;
  std::deque<uint64_t> accepted_sequences;
  uint64_t device_frame_limit = 0;
  uint32_t texture_dimension_limit = 0;

  uint64_t requested_clear_generation = 0;
  uint64_t cleared_generation = 0;
  std::set<uint64_t> clear_waiters;
  std::map<uint64_t, std::optional<std::string>> clear_results;  // none: the clear succeeded
  uint64_t requested_resize_revision = 0;
  uint64_t applied_resize_revision = 0;
  uint32_t requested_width;
  uint32_t requested_height;
  std::deque<PresentFrameHeader> in_flight;
  std::set<uint64_t> completed_sequences;
  uint64_t last_completed_sequence = 0;

  std::optional<EditorViewport> latest_viewport;
  uint64_t viewport_revision = 0;
  uint64_t applied_viewport_revision = 0;
  bool viewport_redraw = false;
  std::map<uint64_t, uint64_t> pending_revisions;  // revision -> hand-off nonce
  std::map<uint64_t, ViewportRevisionOutcome> revision_outcomes;

  // Atomic counters.
  std::atomic<uint64_t> pending_count{0};
  std::atomic<uint64_t> resident_jobs{0};
  std::atomic<uint64_t> byte_jobs{0};
  std::atomic<uint64_t> queue_full_refusals{0};
  std::atomic<uint64_t> presented_count{0};
  std::atomic<uint64_t> not_presented_or_failed_count{0};
  std::atomic<uint64_t> superseded_count{0};
  std::atomic<uint64_t> closed_count{0};
  std::atomic<uint64_t> surface_resize_count{0};

  WakeCounter wake;
};

// ---- the surface presenter the thread drives (the GPU side, or a test stand-in) ----

struct PresentResult {
  bool presented = false;
  Clock::time_point presented_at{};
  Clock::duration elapsed{};
  // The stages of a frame that reached the surface (none from a presenter that does not
  // time them).
  std::optional<PresentStageTimings> timings;
};

struct ViewportApplication {
  bool presented = false;
  std::optional<Clock::time_point> presented_at;
  bool surface_changed = false;
};

struct DeviceLimits {
  uint64_t max_buffer_size = 0;
  uint32_t max_texture_dimension_2d = 0;
};

class SurfacePresenterOps {
 public:
  virtual ~SurfacePresenterOps() = default;
  virtual std::expected<PresentResult, std::string> present_frame_job(
      const PresentFrameHeader& header, std::optional<uint64_t> handoff,
      const PresentPayload& payload) = 0;
  virtual std::expected<void, std::string> clear_presenter() = 0;
  virtual std::expected<bool, std::string> resize_presenter(uint32_t width, uint32_t height) = 0;
  virtual std::expected<bool, std::string> poll_presenter_host_size() = 0;
  virtual std::expected<ViewportApplication, std::string> apply_editor_viewport(
      const EditorViewport& viewport, bool redraw) = 0;
  virtual DeviceLimits presenter_device_limits() const = 0;
};

// Start-up steps up to the surface presenter (GPU context, host checks, surface policy, GPU
// objects), run on the presenter thread; its error text becomes the start-up failure.
using SurfacePresenterFactory =
    std::function<std::expected<std::unique_ptr<SurfacePresenterOps>, std::string>(
        const PresenterRecord& record)>;

// ---- start-up and shutdown ----

struct WindowsPresenterStartRequest {
  std::chrono::seconds::rep timeout_seconds = 0;
  uint32_t timeout_nanoseconds = 0;
  PresentSurface* host = nullptr;  // must outlive the presenter
  uint64_t activation = 0;
  uint64_t session = 0;
  uint32_t initial_width = 0;
  uint32_t initial_height = 0;
  bool editor_mode = false;
};

struct WindowsPresenterStartError {
  enum class Kind { invalid, failed, timed_out, spawn };
  Kind kind = Kind::failed;
  std::string message;  // invalid, failed: the message; spawn: the system's error
  std::string text() const;
};

// The handle of a running presenter. Copies share the record and the one join slot.
struct WindowsOutputPresenter {
  struct JoinSlot {
    std::mutex mutex;
    std::optional<std::thread> thread;
  };
  std::shared_ptr<PresenterRecord> record;
  std::shared_ptr<JoinSlot> join;
};

// Starts a presenter whose surface presenter is the GPU one (the shared WebGPU device).
std::expected<WindowsOutputPresenter, WindowsPresenterStartError> start_native_surface_presenter(
    const WindowsPresenterStartRequest& request, PresentCompletionCallback callback);
// The same with the caller's surface presenter.
std::expected<WindowsOutputPresenter, WindowsPresenterStartError> start_native_surface_presenter(
    const WindowsPresenterStartRequest& request, PresentCompletionCallback callback,
    SurfacePresenterFactory factory);

void close_windows_output_presenter(const WindowsOutputPresenter& presenter);
void join_windows_output_presenter(const WindowsOutputPresenter& presenter);
std::expected<void, WindowsPresenterCommandError> shutdown_windows_output_presenter(
    const WindowsOutputPresenter& presenter, Clock::duration deadline);

// ---- the job interface ----

// 8 minus the pending count (at least 0) while accepting; 0 otherwise.
uint64_t available_present_slots(const PresenterRecord& record);

struct EnqueueRefusal {
  WindowsPresentEnqueueError error;
  PresentFrameHeader header;
  std::optional<uint64_t> handoff;
  PresentPayload payload;
};
// A byte payload's buffer goes to `bytes_pool` once the job is done with (a refusal hands the
// payload back instead).
std::expected<void, EnqueueRefusal> enqueue_present_job(
    PresenterRecord& record, const PresentFrameHeader& header, std::optional<uint64_t> handoff,
    PresentPayload payload, std::shared_ptr<base::ByteBufferPool> bytes_pool = nullptr);

// The Canvas Output route: bytes or a resident frame, no hand-off.
std::expected<void, std::string> enqueue_output_frame(PresenterRecord& record,
                                                      const PresentFrameHeader& header,
                                                      PresentPayload payload);
std::expected<void, std::string> request_output_resize(PresenterRecord& record, uint32_t width,
                                                       uint32_t height);
std::expected<uint64_t, std::string> request_output_clear(PresenterRecord& record);
std::expected<void, std::string> wait_output_clear(PresenterRecord& record, uint64_t generation,
                                                   Clock::duration limit);
std::expected<void, std::string> wait_presented_through(PresenterRecord& record,
                                                        uint64_t activation, uint64_t session,
                                                        uint64_t sequence, Clock::duration limit);

// The job interface as a function table over one presenter handle.
struct OutputPresenterJobInterface {
  std::function<uint64_t()> available_present_slots;
  std::function<std::expected<void, std::string>(const PresentFrameHeader&, PresentPayload)>
      enqueue_output_frame;
  std::function<std::expected<void, std::string>(uint32_t, uint32_t)> request_output_resize;
  std::function<std::expected<uint64_t, std::string>()> request_output_clear;
  std::function<std::expected<void, std::string>(uint64_t, Clock::duration)> wait_output_clear;
  std::function<void()> close_output_presenter;
  std::function<std::expected<void, std::string>(uint64_t, uint64_t, uint64_t, Clock::duration)>
      wait_presented_through;
  std::function<std::expected<void, std::string>(Clock::duration)> shutdown_output_presenter;
};
OutputPresenterJobInterface job_interface(const WindowsOutputPresenter& presenter);

// ---- editor viewports (posted by the native presentation worker) ----

struct ViewportPosting {
  enum class Kind { posted, not_applicable, handoff_backward };
  Kind kind = Kind::not_applicable;
  uint64_t revision = 0;
};
inline constexpr const char* kViewportHandoffBackwardText =
    "editor viewport handoff must not move backward";
// Posts a validated viewport: a new hand-off starts a generation, requests a clear and retires
// the queued jobs of other hand-offs as superseded; the revision is recorded as pending.
ViewportPosting post_editor_viewport(PresenterRecord& record, const EditorViewport& viewport,
                                     bool redraw);
struct ViewportWait {
  enum class Kind { outcome, exited, timed_out };
  Kind kind = Kind::timed_out;
  ViewportRevisionOutcome outcome;
};
// Waits for the presenter thread's outcome of `revision`; the pending entry is removed however
// the wait ends.
ViewportWait wait_editor_viewport_outcome(PresenterRecord& record, uint64_t revision,
                                          Clock::duration limit);

// ---- the health read of the editor presenter ----

// The editor presenter's present state as its lock holder reads it.
struct EditorPresentStateSnapshot {
  bool revealed = false;
  // The applied viewport's surface size and hand-off, if one is applied.
  std::optional<double> surface_width, surface_height;
  std::optional<uint64_t> viewport_handoff;
  // The last presented frame's size and hand-off, if one is recorded.
  std::optional<uint32_t> frame_width, frame_height;
  std::optional<uint64_t> frame_handoff;
};
// Tries the present state's lock: none when it is held elsewhere.
using TryPresentState = std::function<std::optional<EditorPresentStateSnapshot>()>;

struct PresenterIdentityValues {
  uint64_t session = 0;
  uint64_t epoch = 0;
  bool initialized = false;
  bool revealed = false;
  uint64_t present_sequence = 0;
  uint64_t last_presented_handoff = 0;
  uint64_t admitted_handoff = 0;
  bool mailbox_bound = false;  // the mailbox is open and bound to the installed session
};

struct PresenterLayerState {
  bool healthy = false;
  uint64_t owner_session = 0, owner_epoch = 0, owner_handoff = 0;
  PresenterIdentityValues identity;
  bool layer_busy = false;
  bool layer_attached = false;
  bool layer_visible = false;
};
// Never waits for a lock: none when the record's lock is held elsewhere.
std::optional<PresenterLayerState> presenter_layer_state(const PresenterRecord& record,
                                                         const TryPresentState& present_state,
                                                         const PresenterIdentityValues& values);

// ---- used by the presenter thread ----

void deliver_present_completion(PresenterRecord& record, PresentJob job, PresentJobOutcome outcome,
                                Clock::time_point started_at, Clock::duration present_duration,
                                std::optional<Clock::time_point> presented_at,
                                std::optional<PresentStageTimings> timings = std::nullopt);
void deliver_present_outcomes(PresenterRecord& record, std::deque<PresenterRecord::RetiredJob> batch);

// Owns one job from the moment the thread takes it until its completion is delivered; one
// discarded without completing delivers the job as failed.
class InFlightFrameGuard {
 public:
  InFlightFrameGuard(PresentJob job, Clock::time_point started_at,
                     std::shared_ptr<PresenterRecord> record);
  InFlightFrameGuard(const InFlightFrameGuard&) = delete;
  InFlightFrameGuard& operator=(const InFlightFrameGuard&) = delete;
  ~InFlightFrameGuard();
  const PresentJob& job() const { return *job_; }
  void complete(const std::expected<PresentResult, std::string>& result);

 private:
  std::optional<PresentJob> job_;
  Clock::time_point started_at_;
  std::shared_ptr<PresenterRecord> record_;
};

// The thread body (exposed for tests that run it on a thread of their own).
void windows_output_presenter_main(std::shared_ptr<PresenterRecord> record,
                                   SurfacePresenterFactory factory);

inline constexpr uint64_t kMaxOpenPresentJobs = 8;
inline constexpr auto kIdlePoll = std::chrono::milliseconds(16);

}  // namespace quorvane::output_presenter
