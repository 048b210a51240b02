#pragma once
// The native editor presenter: an editor-mode output presenter on the canvas's window surface
// for one native-present session, held in the one process-wide slot. Installing starts it (and,
// on first use, the presentation worker that feeds it from the mailbox); uninstalling ends the
// session, closes its waiters and joins its thread. Its job completions wake the worker's
// waiters and advance the session's lifecycle (present sequence, revealed).
//
// Lock order: lifecycle mutex → identity lock → slot → present state.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/poisonable.h"
#include "native_present/lifecycle.h"
#include "native_present/presentation.h"
#include "native_present/worker.h"
#include "output_presenter/presenter.h"

namespace quorvane::native_present {

inline constexpr std::string_view kAlreadyInstalledText = "native presenter is already installed";
inline constexpr std::string_view kWorkerUnavailableText = "native presentation worker unavailable";
inline constexpr std::string_view kSessionsExhaustedText =
    "native presenter session namespace exhausted";
inline constexpr std::string_view kSessionChangedDuringDrainText =
    "native presenter session changed during drain";
inline constexpr std::string_view kNotQuiescedPrefix = "native presenter did not quiesce: ";
// The invoking window answered a surface that is not a GTK window's.
inline constexpr std::string_view kNotGtkHostText = "not a GTK host";
// A frame posted GPU-resident whose attachment holds no GPU buffer: an internal fault.
inline constexpr std::string_view kResidentFrameWithoutBufferText =
    "resident native frame carries no GPU buffer";

// What the output presenter reports about one of this presenter's jobs.
enum class NativePresentJobEventKind {
  frame_presented,  // counted: the present sequence advances
  frame_retained,   // the frame is on screen again without counting
  frame_cleared,    // nothing of the session is on screen
  other,
};

struct NativePresentJobEvent {
  NativePresentJobEventKind kind = NativePresentJobEventKind::other;
  std::uint64_t owner_id = 0;
  std::uint64_t session = 0;
  std::uint64_t epoch = 0;
  std::uint64_t handoff_nonce = 0;
  std::uint32_t width = 0, height = 0;
};

// The present state, read under its own mutex.
struct EditorPresentState {
  struct AppliedViewport {
    NativeViewportPayload payload;
    std::uint64_t handoff_nonce = 0;
  };
  struct PresentedFrame {
    std::uint64_t handoff_nonce = 0;
    std::uint32_t width = 0, height = 0;
  };
  std::optional<AppliedViewport> applied_viewport;
  std::optional<PresentedFrame> last_presented;
  bool revealed = false;
};

class NativeEditorPresenter : public NativePresentTarget {
public:
  NativeEditorPresenter(NativePresentIdentity& identity, std::uint64_t session,
                        std::uint64_t owner_id);

  std::uint64_t session() const override { return session_; }
  std::uint64_t owner_id() const { return owner_id_; }
  NativePresentWaiters& waiters() override { return waiters_; }
  std::optional<std::uint64_t> next_frame_sequence() override;
  std::expected<void, std::string> enqueue_present_job(
      const PresentJobRequest& request, NativePresentFrame& frame,
      std::shared_ptr<base::ByteBufferPool> bytes_pool) override;
  ViewportDisposition apply_viewport(const PendingViewport& viewport,
                                     const IdentitySnapshot& identity) override;

  // The output presenter's completion callback for this presenter's jobs.
  void on_completion(const output_presenter::PresentJobCompletion& completion);

  const output_presenter::WindowsOutputPresenter& output() const { return output_; }
  void set_output(output_presenter::WindowsOutputPresenter output) { output_ = std::move(output); }

  // Under the present state's mutex.
  std::mutex present_state_mutex;
  EditorPresentState present_state;

  NativePresentIdentity& identity() { return identity_; }

private:
  // With the identity's read lock held: this presenter's session is the installed one and owns
  // the lifecycle, and the epoch and admitted nonce are still `caller`'s.
  bool viewport_identity_holds(const IdentitySnapshot& caller) const;

  NativePresentIdentity& identity_;
  const std::uint64_t session_;
  const std::uint64_t owner_id_;
  std::atomic<std::uint64_t> frame_sequence_{0};
  NativePresentWaiters waiters_;
  output_presenter::WindowsOutputPresenter output_;
};

// With the lifecycle mutex and the identity's read lock held: counts a presented frame of
// `presenter` (geometry none: the last presented frame's, when it carries the same nonce).
bool mark_native_frame_presented(NativeEditorPresenter& presenter, std::uint64_t epoch,
                                 std::uint64_t handoff_nonce,
                                 std::optional<std::pair<std::uint32_t, std::uint32_t>> geometry);

// Takes the lifecycle mutex and the read lock; an event of another owner or session changes
// nothing.
void on_native_present_job_event(NativeEditorPresenter& presenter, const NativePresentJobEvent& event);

// With the lifecycle mutex held: the identity of a newly installed session.
void begin_native_present_session(NativePresentIdentity& identity, std::uint64_t session);

// The health snapshot; every lock is only tried.
struct NativePresentHealth {
  bool admission_busy = false;
  std::optional<NativePresentAdmissionToken> admission_owner;  // known admission
  NativePresentLifecycle lifecycle;
  bool healthy = false;  // the presenter's own answer
  bool layer_busy = false, layer_attached = false, layer_visible = false;
};

// One install of the editor presenter as the enable command asks for it.
struct NativePresenterInstall {
  // The invoking window's surface (which must outlive the presenter), or why there is none
  // (answered with the prefix "window_handle: "). A null surface is a window that is not a
  // GTK window: the install fails with "not a GTK host".
  std::function<std::expected<output_presenter::PresentSurface*, std::string>()> window;
  // The presenter's activation: the enable request's intent (0: a number of the slot's own).
  std::uint64_t activation = 0;
  std::chrono::seconds::rep startup_timeout_seconds = 10;
  output_presenter::SurfacePresenterFactory factory;  // none: the GPU surface presenter
  // Taken once the presenter runs and held until its session has begun; `may_commit` is
  // asked under it, and a false answer discards the new presenter without an error.
  std::mutex* gate = nullptr;
  std::function<bool()> may_commit;
};

enum class NativePresenterInstallOutcome { installed, superseded };

// The one slot and what it drives.
class NativeEditorPresenterSlot {
public:
  using Slot = base::Poisonable<std::shared_ptr<NativeEditorPresenter>>;

  explicit NativeEditorPresenterSlot(NativePresentation& presentation)
      : presentation_(presentation) {}
  ~NativeEditorPresenterSlot();

  // The slot's guard; a poisoned slot is logged and taken over.
  Slot::Guard lock_native_presenter_slot();
  // The slot without waiting (readers that must never wait): none while it is held elsewhere.
  // A poisoned slot is logged and taken over, as by `lock_native_presenter_slot`.
  std::optional<Slot::Guard> try_lock_native_presenter_slot();
  std::shared_ptr<NativeEditorPresenter> clone_active_native_presenter(std::uint64_t session);

  // Starts an editor-mode output presenter on `surface` (which must outlive it) for a new
  // session, puts it into the slot, binds the mailbox and begins the session. `factory` none:
  // the GPU surface presenter.
  std::expected<NativePresentLifecycle, std::string> install_native_presenter(
      output_presenter::PresentSurface* surface,
      output_presenter::SurfacePresenterFactory factory = {});
  // The same, in the enable command's order: the identity is zeroed (but for its epoch), the
  // worker made sure of, the next session taken, the window's surface looked up, the
  // presenter started, and under the gate the install is committed or discarded.
  std::expected<NativePresenterInstallOutcome, std::string> install_native_presenter(
      const NativePresenterInstall& install);
  void uninstall_native_presenter();

  NativePresentHealth native_present_health();
  std::optional<std::string> quiesce_native_presenter(std::uint64_t session,
                                                      WorkerClock::duration timeout);

  // Run by uninstall: the diagnostics' drain-proof reset.
  std::function<void()> on_uninstall;

private:
  NativePresentation& presentation_;
  Slot slot_;
  std::mutex worker_mutex_;
  std::unique_ptr<NativePresentWorker> worker_;
  // The next session: starts at 1 and is never reused; exhausted at 2^64 - 1.
  std::atomic<std::uint64_t> next_session_{1};
  std::atomic<std::uint64_t> next_owner_{0};
};

// Stops an output presenter (5-second deadline); errors are logged.
void shutdown_native_presenter(NativeEditorPresenter& presenter);

// The process-wide slot over `native_presentation()`.
NativeEditorPresenterSlot& native_editor_presenter_slot();

}  // namespace quorvane::native_present
