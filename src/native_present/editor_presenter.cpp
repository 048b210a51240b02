/*
 * Puts a native presenter on a window surface and keeps its session, viewport and frame records in
 * step with the shared identity. Installing starts the output and then commits slot, mailbox
 * binding and session as one step. From then on frames go out through enqueue_present_job, and
 * their completions come back through on_completion, which updates the lifecycle before it wakes
 * the waiting worker. Where several locks are held together, the order is lifecycle mutex,
 * identity lock, then the slot, then the present state. Slow work, such as waiting for a viewport
 * or shutting the output down, runs with none of these held, so identity checks are repeated
 * afterwards.
 */
#include "native_present/editor_presenter.h"

#include <string_view>
#include <utility>
#include <variant>

#include "logging/log.h"
#include "native_present/resident_attachment.h"
#include "native_present/sampling.h"
#include "native_present/viewport_validation.h"

namespace quorvane::native_present {
namespace {

constexpr std::string_view kTarget = "quorvane::native_present";
namespace op = output_presenter;

// The longest apply_viewport blocks its caller on one update; running out of it is reported as
// present_failed, not as a stale update.
constexpr auto kViewportWait = std::chrono::seconds(1);
constexpr auto kShutdownDeadline = std::chrono::seconds(5);

// The hand-off nonce comes from the pending record, not from its payload. The payload's plain x,
// y, width and height describe the canvas, while its surface fields describe the whole surface, so
// the two rectangles must not be swapped.
op::EditorViewport editor_viewport_of(const PendingViewport& pending) {
  const NativeViewportPayload& p = pending.payload;
  op::EditorViewport v;
  v.checker_a = p.checkerA;
  v.checker_b = p.checkerB;
  v.background = p.background;
  v.grid = p.gridColor;
  v.handoff = pending.handoff_nonce;
  v.surface_x = p.surfaceX;
  v.surface_y = p.surfaceY;
  v.surface_width = p.surfaceWidth;
  v.surface_height = p.surfaceHeight;
  v.canvas_x = p.x;
  v.canvas_y = p.y;
  v.canvas_width = p.width;
  v.canvas_height = p.height;
  v.checker_cell = p.checkerCell;
  v.grid_spacing = p.gridSpacing;
  v.grid_line_width = p.gridLineWidth;
  return v;
}

// Gives refusals found here the same wording as the presenter's own errors; only the kind is
// filled in.
std::string command_text(op::WindowsPresenterCommandError::Kind kind) {
  return op::WindowsPresenterCommandError{kind, 0, {}}.text();
}

// With the lifecycle mutex and the read lock held: the presenter's session is installed and
// owns the lifecycle, and (epoch, nonce) are current.
bool event_is_current(const NativePresentIdentity& identity, std::uint64_t session,
                      std::uint64_t epoch, std::uint64_t nonce) {
  // Zero stands for "none", so it is refused before any comparison: without the first two tests an
  // event with session 0 and nonce 0 would match an identity that has no session and no admitted
  // hand-off.
  return session != 0 && nonce != 0 && identity.lifecycle_owner_session == session &&
         identity.session == session && epoch == identity.epoch &&
         nonce == identity.admitted_handoff_nonce;
}

}  // namespace

NativeEditorPresenter::NativeEditorPresenter(NativePresentIdentity& identity,
                                             std::uint64_t session, std::uint64_t owner_id)
    : identity_(identity), session_(session), owner_id_(owner_id) {}

// Hands out frame numbers without a lock. A failed exchange reloads `current`, so the exhaustion
// test runs again for each new value. With 7 stored the caller gets 8 and 8 is stored; at
// UINT64_MAX the answer is none and the counter stays there, so numbers never wrap and repeat.
std::optional<std::uint64_t> NativeEditorPresenter::next_frame_sequence() {
  std::uint64_t current = frame_sequence_.load();
  do {
    if (current == UINT64_MAX) return std::nullopt;
  } while (!frame_sequence_.compare_exchange_weak(current, current + 1));
  return current + 1;
}

// Hands one frame to the output under this presenter's owner id. Success means only that the job
// was accepted: its result arrives later in on_completion, matched by the sequence number in the
// header.
std::expected<void, std::string> NativeEditorPresenter::enqueue_present_job(
    const PresentJobRequest& request, NativePresentFrame& frame,
    std::shared_ptr<base::ByteBufferPool> bytes_pool) {
  // There is no record before set_output has supplied a started output, so such a frame is refused
  // as closed.
  if (!output_.record) return std::unexpected(command_text(op::WindowsPresenterCommandError::Kind::closed));
  op::PresentFrameHeader header;
  header.epoch = request.epoch;
  header.activation = owner_id_;
  header.session = request.session;
  header.sequence = request.sequence;
  header.width = request.width;
  header.height = request.height;
  header.color_space = request.color_space;
  auto* bytes = std::get_if<std::vector<std::uint8_t>>(&frame.source);
  if (bytes == nullptr) {
    // A resident frame: the presenter copies its pixels straight out of the producer's GPU
    // buffer, which the job's reference keeps alive until the copy is submitted.
    const auto* resident = dynamic_cast<const ResidentBufferAttachment*>(frame.attachment.get());
    // Both a different kind of attachment and a resident attachment without a buffer end here, so
    // a frame with neither bytes nor a buffer is never queued.
    if (resident == nullptr || !resident->resident_buffer()) {
      return std::unexpected(std::string(kResidentFrameWithoutBufferText));
    }
    auto payload = std::make_shared<op::ResidentFrame>();
    payload->buffer = resident->resident_buffer();
    auto enqueued = op::enqueue_present_job(*output_.record, header, request.handoff_nonce,
                                            op::PresentPayload(std::move(payload)));
    if (!enqueued) return std::unexpected(enqueued.error().error.debug_text());
    return {};
  }
  // The byte vector is moved into the payload, so after an accepted job `frame.source` still holds
  // a vector but no longer the pixels.
  auto enqueued = op::enqueue_present_job(*output_.record, header, request.handoff_nonce,
                                          op::PresentPayload(std::move(*bytes)), std::move(bytes_pool));
  if (!enqueued) {
    // The refusal hands the bytes back; the frame keeps them for the mailbox to reuse.
    if (auto* returned = std::get_if<0>(&enqueued.error().payload)) *bytes = std::move(*returned);
    return std::unexpected(enqueued.error().error.debug_text());
  }
  return {};
}

// The caller holds at least the read lock on identity_.lock. Besides the session, the epoch and
// the admitted nonce must equal the caller's snapshot, so an update goes stale as soon as a newer
// hand-off is admitted, even within the same session.
bool NativeEditorPresenter::viewport_identity_holds(const IdentitySnapshot& caller) const {
  return session_ != 0 && identity_.session == session_ &&
         identity_.lifecycle_owner_session == session_ && identity_.epoch == caller.epoch &&
         identity_.admitted_handoff_nonce == caller.admitted_handoff_nonce;
}

// Posts the viewport, waits for the outcome of exactly that revision, then records it. A stale
// update, one replaced by a newer revision or a presenter that has exited gives none; a viewport
// the presenter will not take gives geometry_rejected; timeouts and reported failures give
// present_failed.
ViewportDisposition NativeEditorPresenter::apply_viewport(const PendingViewport& viewport,
                                                          const IdentitySnapshot& caller) {
  using Disposition = ViewportDisposition;
  auto failed = [this](std::string_view error) {
    QV_WARN(kTarget, "native editor viewport update failed", {"session", session_},
            {"error", error});
    return Disposition::present_failed;
  };
  try {
    // The update must still belong to the identity it was taken under and to this presenter.
    if (viewport.session == 0 || viewport.session != caller.session ||
        viewport.session != session_ || caller.admitted_handoff_nonce == 0 ||
        viewport.handoff_nonce != caller.admitted_handoff_nonce) {
      return Disposition::none;
    }
    {
      // The read lock covers only this check. Holding it through the wait below could block
      // writers of the identity for up to a second, which is why the same check is made again
      // before anything is recorded.
      std::shared_lock read(identity_.lock);
      if (!viewport_identity_holds(caller)) return Disposition::none;
    }
    if (!output_.record) return Disposition::none;
    op::PresenterRecord& record = *output_.record;
    if (!record.editor_mode) {
      return failed(command_text(op::WindowsPresenterCommandError::Kind::unsupported_mode));
    }
    // An invalid viewport changes nothing in the presenter.
    if (validate_editor_viewport(viewport.payload)) return Disposition::geometry_rejected;

    auto posting = op::post_editor_viewport(record, editor_viewport_of(viewport), true);
    switch (posting.kind) {
      case op::ViewportPosting::Kind::posted:
        break;
      case op::ViewportPosting::Kind::handoff_backward:
        return Disposition::geometry_rejected;
      case op::ViewportPosting::Kind::not_applicable:
        return Disposition::none;
    }
    // Waiting on the posting's own revision keeps an earlier or later viewport's outcome from
    // being taken for this one.
    auto waited = op::wait_editor_viewport_outcome(record, posting.revision, kViewportWait);
    switch (waited.kind) {
      case op::ViewportWait::Kind::outcome:
        break;
      case op::ViewportWait::Kind::exited:
        return Disposition::none;
      case op::ViewportWait::Kind::timed_out:
        return failed(command_text(op::WindowsPresenterCommandError::Kind::wait_timed_out));
    }
    using Outcome = op::ViewportRevisionOutcome::Kind;
    switch (waited.outcome.kind) {
      case Outcome::superseded:
        return Disposition::none;
      case Outcome::failed:
        return failed(waited.outcome.message);
      case Outcome::applied:
      case Outcome::presented:
        break;
    }
    // The viewport stands for its hand-off once applied, while the identity still holds.
    std::lock_guard lifecycle(identity_.lifecycle_mutex);
    std::shared_lock read(identity_.lock);
    if (!viewport_identity_holds(caller)) return Disposition::none;
    {
      // The inner scope releases present_state_mutex before mark_native_frame_presented below
      // takes it again.
      std::lock_guard state(present_state_mutex);
      present_state.applied_viewport =
          EditorPresentState::AppliedViewport{viewport.payload, viewport.handoff_nonce};
    }
    if (waited.outcome.kind == Outcome::applied) return Disposition::applied;
    // The presenter has drawn with the new viewport but reports no frame size here, so nullopt
    // makes the size of the last recorded frame carry over. Without such a frame for this hand-off
    // the answer is present_failed.
    return mark_native_frame_presented(*this, caller.epoch, viewport.handoff_nonce, std::nullopt)
               ? Disposition::presented
               : Disposition::present_failed;
  } catch (...) {
    // An exception ends at this point and becomes a disposition, so the caller never sees it
    // thrown. What was already posted to the presenter is not taken back.
    QV_ERROR(kTarget, "native viewport update panicked; update dropped", {"session", session_});
    return Disposition::panicked;
  }
}

// Turns the output's completion into the result the worker waits for. Every kind of outcome
// completes its waiter, failures included; only a presented job that carries a hand-off also
// touches the lifecycle.
void NativeEditorPresenter::on_completion(const op::PresentJobCompletion& completion) {
  PresentJobResult result;
  switch (completion.outcome.kind) {
    case op::PresentJobOutcome::Kind::presented:
      result.kind = PresentJobResult::Kind::presented;
      // The completion's own time is preferred; the one inside the outcome is the fallback.
      result.presented_at = completion.presented_at ? completion.presented_at
                                                    : completion.outcome.presented_at;
      if (const auto& t = completion.timings) {
        result.timings = present_timings_of(t->acquire, t->upload, t->encode_submit_present);
      }
      break;
    case op::PresentJobOutcome::Kind::not_presented:
      result.kind = PresentJobResult::Kind::occluded;
      break;
    default:
      result.kind = PresentJobResult::Kind::other;
      result.message = completion.outcome.message;
      break;
  }
  // The lifecycle first, so that a worker woken by the result reads the new count.
  if (result.kind == PresentJobResult::Kind::presented && completion.handoff) {
    NativePresentJobEvent event;
    event.kind = NativePresentJobEventKind::frame_presented;
    event.owner_id = completion.header.activation;
    event.session = completion.header.session;
    // A job without an epoch is reported as epoch 0, which event_is_current accepts only while the
    // identity's epoch is 0 as well.
    event.epoch = completion.header.epoch.value_or(0);
    event.handoff_nonce = *completion.handoff;
    event.width = completion.header.width;
    event.height = completion.header.height;
    on_native_present_job_event(*this, event);
  }
  waiters_.complete(completion.header.sequence, std::move(result));
}

// Records one present for the current hand-off and reveals the session. The caller holds the
// lifecycle mutex and the read lock; present_state_mutex is taken here. All refusals come before
// the first write, so false leaves the sequence, the last frame and the revealed state as they
// were.
bool mark_native_frame_presented(NativeEditorPresenter& presenter, std::uint64_t epoch,
                                 std::uint64_t handoff_nonce,
                                 std::optional<std::pair<std::uint32_t, std::uint32_t>> geometry) {
  NativePresentIdentity& identity = presenter.identity();
  const std::uint64_t session = presenter.session();
  if (!event_is_current(identity, session, epoch, handoff_nonce)) return false;
  std::lock_guard state(presenter.present_state_mutex);
  EditorPresentState& present = presenter.present_state;
  // A frame counts only once the viewport of the same hand-off has been applied. A frame for nonce
  // 6 is refused while the applied viewport is still that of nonce 5.
  if (!present.applied_viewport || present.applied_viewport->handoff_nonce != handoff_nonce) {
    return false;
  }
  if (!geometry) {
    // With no size given, the last frame must belong to this very hand-off. If 1920 by 1080 was
    // recorded for nonce 6, a viewport-only present for nonce 6 records that size again, while one
    // for nonce 7 is refused.
    if (!present.last_presented || present.last_presented->handoff_nonce != handoff_nonce) {
      return false;
    }
    geometry = {present.last_presented->width, present.last_presented->height};
  }
  // At the maximum the present is refused, because one more increment would wrap the sequence to 0
  // and make it run backwards for its readers.
  if (identity.present_sequence == UINT64_MAX) {
    QV_ERROR(kTarget, "native present lifecycle sequence exhausted", {"session", session});
    return false;
  }
  if (identity.session != session) return false;
  // The sequence and the presented nonce are the lifecycle's own fields: the lifecycle mutex
  // the caller holds guards them.
  ++identity.present_sequence;
  present.last_presented = EditorPresentState::PresentedFrame{handoff_nonce, geometry->first,
                                                              geometry->second};
  present.revealed = true;
  identity.revealed_session = session;
  identity.last_presented_handoff_nonce = handoff_nonce;
  return true;
}

void on_native_present_job_event(NativeEditorPresenter& presenter,
                                 const NativePresentJobEvent& event) {
  // A late event from a replaced presenter stops here, before any lock is taken.
  if (event.owner_id != presenter.owner_id() || event.session != presenter.session()) return;
  NativePresentIdentity& identity = presenter.identity();
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  std::shared_lock read(identity.lock);
  switch (event.kind) {
    case NativePresentJobEventKind::frame_presented:
      mark_native_frame_presented(presenter, event.epoch, event.handoff_nonce,
                                  std::pair{event.width, event.height});
      return;
    case NativePresentJobEventKind::frame_retained:
    // Both only change the remembered frame; neither advances the present sequence nor reveals the
    // session. After a clear, a present without a size is refused until a frame is recorded again.
    case NativePresentJobEventKind::frame_cleared: {
      if (!event_is_current(identity, presenter.session(), event.epoch, event.handoff_nonce)) return;
      std::lock_guard state(presenter.present_state_mutex);
      if (event.kind == NativePresentJobEventKind::frame_cleared) {
        presenter.present_state.last_presented.reset();
      } else {
        presenter.present_state.last_presented =
            EditorPresentState::PresentedFrame{event.handoff_nonce, event.width, event.height};
      }
      return;
    }
    case NativePresentJobEventKind::other:
      return;
  }
}

void begin_native_present_session(NativePresentIdentity& identity, std::uint64_t session) {
  begin_identity_session(identity, session);
}

// Can block up to kShutdownDeadline, so callers release the lifecycle mutex and the slot first. An
// error is only logged, and the caller carries on as if the output had stopped.
void shutdown_native_presenter(NativeEditorPresenter& presenter) {
  if (!presenter.output().record) return;
  auto stopped = op::shutdown_windows_output_presenter(presenter.output(), kShutdownDeadline);
  if (!stopped) {
    QV_WARN(kTarget, "native presenter shutdown reported an error", {"error", stopped.error().text()});
  }
}

// The worker's hook captures this slot. Resetting worker_ in the body, after the presenter has
// been uninstalled, lets the worker go while the other members still exist.
NativeEditorPresenterSlot::~NativeEditorPresenterSlot() {
  uninstall_native_presenter();
  std::lock_guard lock(worker_mutex_);
  worker_.reset();
}

// Waits for the slot and always returns a guard: a poisoned slot is logged, unpoisoned and taken
// with whatever presenter it holds.
NativeEditorPresenterSlot::Slot::Guard NativeEditorPresenterSlot::lock_native_presenter_slot() {
  auto guard = slot_.lock();
  if (guard) return std::move(*guard);
  QV_ERROR(kTarget, "recovering native presenter ownership after a poisoned lock");
  slot_.clear_poison();
  return slot_.lock_ignoring_poison();
}

// The outer level of the result tells whether the lock was free, the inner one whether it was
// poisoned. None is returned only when another holder has the slot.
std::optional<NativeEditorPresenterSlot::Slot::Guard>
NativeEditorPresenterSlot::try_lock_native_presenter_slot() {
  auto tried = slot_.try_lock();
  if (!tried) return std::nullopt;
  if (*tried) return std::move(**tried);
  QV_ERROR(kTarget, "recovering native presenter ownership after a poisoned lock");
  slot_.clear_poison();
  // Taken by another holder in between: held elsewhere, as if it had been at first.
  auto again = slot_.try_lock();
  if (!again || !*again) return std::nullopt;
  return std::move(**again);
}

// The slot is locked only while the pointer is copied. The caller's shared reference keeps the
// presenter alive through a later uninstall, but does not keep it installed. Another session's
// presenter is answered with null.
std::shared_ptr<NativeEditorPresenter> NativeEditorPresenterSlot::clone_active_native_presenter(
    std::uint64_t session) {
  auto slot = lock_native_presenter_slot();
  if (*slot && (*slot)->session() == session) return *slot;
  return nullptr;
}

// Shorthand for a surface already at hand. It sets neither a gate nor a may_commit test, and
// answers with the lifecycle as it stands after the commit.
std::expected<NativePresentLifecycle, std::string> NativeEditorPresenterSlot::install_native_presenter(
    op::PresentSurface* surface, op::SurfacePresenterFactory factory) {
  NativePresenterInstall install;
  install.window = [surface]() -> std::expected<op::PresentSurface*, std::string> { return surface; };
  install.factory = std::move(factory);
  auto installed = install_native_presenter(install);
  if (!installed) return std::unexpected(std::move(installed.error()));
  return native_present_lifecycle(presentation_.identity);
}

// Everything that can be slow or fail, from the worker to the output's start, happens before the
// commit. An install that finds the slot taken or the mailbox unavailable therefore has only its
// own new presenter to shut down.
std::expected<NativePresenterInstallOutcome, std::string>
NativeEditorPresenterSlot::install_native_presenter(const NativePresenterInstall& install) {
  NativePresentIdentity& identity = presentation_.identity;
  {
    // A failed install leaves no session behind. (With a session installed the install ends
    // at the slot, which is taken, and the installed session's values stay.)
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    std::unique_lock write(identity.lock);
    if (identity.session == 0) {
      // The epoch alone survives the reset. An identity left at epoch 5 after its session ended is
      // back to defaults but still at 5, so the epoch does not fall back to its default between
      // sessions.
      const std::uint64_t epoch = identity.epoch;
      static_cast<IdentityValues&>(identity) = IdentityValues{};
      identity.epoch = epoch;
    }
  }
  {
    std::lock_guard lock(worker_mutex_);
    auto mailbox = presentation_.mailbox();
    if (!mailbox || !mailbox->summary().open) return std::unexpected(std::string(kWorkerUnavailableText));
    // The worker is started by the first install and reused by later ones. Its hook looks the
    // presenter up by session on each call, so it needs no change when another presenter takes the
    // slot.
    if (!worker_) {
      NativePresentWorkerHooks hooks;
      hooks.active_presenter = [this](std::uint64_t session) -> std::shared_ptr<NativePresentTarget> {
        return clone_active_native_presenter(session);
      };
      install_sample_recorders(hooks, presentation_);
      auto started = NativePresentWorker::start(std::move(mailbox), identity, std::move(hooks));
      if (!started) return std::unexpected(std::string(kWorkerUnavailableText));
      worker_ = std::move(*started);
    }
  }
  // A number is used up even if the install fails later. With next_session_ at 3 this install gets
  // 3 and the counter moves to 4; should the surface then be refused, 3 is not given out again.
  std::uint64_t session = next_session_.load();
  do {
    if (session == UINT64_MAX) return std::unexpected(std::string(kSessionsExhaustedText));
  } while (!next_session_.compare_exchange_weak(session, session + 1));
  // A missing window function yields a null surface, so it ends in the same error as a host that
  // has no surface to offer.
  auto surface = install.window ? install.window()
                                : std::expected<op::PresentSurface*, std::string>(nullptr);
  if (!surface) return std::unexpected("window_handle: " + surface.error());
  if (*surface == nullptr) return std::unexpected(std::string(kNotGtkHostText));
  const std::uint64_t owner =
      install.activation != 0 ? install.activation : next_nonzero(next_owner_.fetch_add(1));
  auto presenter = std::make_shared<NativeEditorPresenter>(identity, session, owner);

  op::WindowsPresenterStartRequest request;
  request.timeout_seconds = install.startup_timeout_seconds;
  request.host = *surface;
  request.activation = owner;
  request.session = session;
  // The first viewport gives the surface its size; nothing is shown before it.
  request.initial_width = request.initial_height = 1;
  request.editor_mode = true;
  // The callback holds the presenter weakly, so it does not keep it alive; a completion arriving
  // after the presenter is gone is dropped.
  std::weak_ptr<NativeEditorPresenter> weak = presenter;
  op::PresentCompletionCallback callback = [weak](const op::PresentJobCompletion& completion) {
    if (auto target = weak.lock()) target->on_completion(completion);
  };
  auto started = install.factory
                     ? op::start_native_surface_presenter(request, std::move(callback), install.factory)
                     : op::start_native_surface_presenter(request, std::move(callback));
  if (!started) return std::unexpected(started.error().text());
  presenter->set_output(std::move(*started));
  // Waiters are closed before the shutdown, so nobody keeps waiting for a result from a presenter
  // that was never installed. It must run with the lifecycle mutex released: a completion arriving
  // during the shutdown takes that mutex.
  auto discard = [&presenter] {
    presenter->waiters().close();
    shutdown_native_presenter(*presenter);
  };

  std::unique_lock<std::mutex> gate;
  // The gate is locked before may_commit is asked and kept until the session has begun, so an
  // answer guarded by the same mutex cannot change halfway. It comes before the lifecycle mutex,
  // and code that takes both must keep that order.
  if (install.gate != nullptr) gate = std::unique_lock(*install.gate);
  // Being overtaken is an outcome, not an error: the started output is dropped and slot, mailbox
  // and session stay untouched.
  if (install.may_commit && !install.may_commit()) {
    gate = {};
    discard();
    return NativePresenterInstallOutcome::superseded;
  }
  // The commit (slot, mailbox binding, session) is one step under the lifecycle mutex, so that
  // an uninstall running meanwhile sees either none of it or all of it.
  std::unique_lock lifecycle(identity.lifecycle_mutex);
  bool taken = false;
  {
    // An occupied slot is left alone, so a second install cannot displace the running presenter;
    // it has to be uninstalled first.
    auto slot = lock_native_presenter_slot();
    taken = *slot != nullptr;
    if (!taken) *slot = presenter;
  }
  if (taken) {
    lifecycle.unlock();
    gate = {};
    discard();
    return std::unexpected(std::string(kAlreadyInstalledText));
  }
  if (!rebind_native_present_mailbox(presentation_, session)) {
    {
      auto slot = lock_native_presenter_slot();
      // Takes back the commit's first half while the lifecycle mutex is still held, so an
      // uninstall or a health query cannot see a presenter without its mailbox.
      if (*slot == presenter) *slot = nullptr;
    }
    lifecycle.unlock();
    gate = {};
    discard();
    return std::unexpected(std::string(kWorkerUnavailableText));
  }
  // The session begins last, once slot and mailbox have both been taken, so neither failure path
  // above has a session to end.
  begin_native_present_session(identity, session);
  lifecycle.unlock();
  gate = {};
  QV_INFO(kTarget, "native editor presenter initialised", {"session", session});
  return NativePresenterInstallOutcome::installed;
}

// Ends the session first, so that events still on their way no longer count as current, then takes
// the presenter out and stops it with all locks released. With an empty slot it still ends the
// session and calls on_uninstall, but has nothing to shut down.
void NativeEditorPresenterSlot::uninstall_native_presenter() {
  NativePresentIdentity& identity = presentation_.identity;
  {
    // The session's end and the mailbox's unbinding as one step: an install committing
    // meanwhile comes wholly before (and is ended here) or wholly after (and stays).
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    end_identity_session(identity);
    rebind_native_present_mailbox(presentation_, 0);
  }
  // Called between the two locked steps, so the callback does not run under the lifecycle mutex.
  if (on_uninstall) on_uninstall();
  std::shared_ptr<NativeEditorPresenter> presenter;
  {
    // A presenter of the installed session was committed after the session ended above: it
    // is not this uninstall's to take.
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    std::shared_lock read(identity.lock);
    auto slot = lock_native_presenter_slot();
    // With identity.session at 0 and a presenter of session 4 in the slot, the two differ and the
    // presenter is taken. If both say 5, a newer install has committed and is left running.
    if (*slot && (*slot)->session() != identity.session) presenter = std::exchange(*slot, nullptr);
  }
  if (!presenter) return;
  presenter->waiters().close();
  shutdown_native_presenter(*presenter);
  QV_INFO(kTarget, "native editor presenter disabled");
}

// Answers without waiting for the lifecycle, identity, slot or present-state locks: each is only
// tried, and one held elsewhere gives admission_busy. Callers should read that as "ask again", not
// as unhealthy; the lifecycle values are already filled in once the first two locks were obtained.
NativePresentHealth NativeEditorPresenterSlot::native_present_health() {
  NativePresentHealth health;
  NativePresentIdentity& identity = presentation_.identity;
  std::unique_lock lifecycle(identity.lifecycle_mutex, std::try_to_lock);
  if (!lifecycle.owns_lock()) return {.admission_busy = true};
  std::shared_lock read(identity.lock, std::try_to_lock);
  if (!read.owns_lock()) return {.admission_busy = true};
  const IdentityValues& values = identity;
  health.lifecycle = lifecycle_from(values);
  if (values.session == 0) return health;
  // Whether the session's frames still reach the worker: a closed mailbox (the worker stopped)
  // or one bound elsewhere makes the presenter unhealthy. A mailbox whose lock is held
  // elsewhere is not waited for and counts as bound.
  bool mailbox_bound = false;
  if (auto mailbox = presentation_.mailbox()) {
    // Only a mailbox whose lock is free is asked whether a drain of the session runs.
    std::optional<MailboxSummary> summary = mailbox->try_summary();
    // For session 4, an open mailbox bound to 4 counts as bound and one bound to 3 does not. The
    // unbound case does not return here but goes on into the layer state below.
    mailbox_bound = !summary || (summary->open && summary->bound_session == values.session);
    if (summary && mailbox_bound && summary->drain_request) {
      health.admission_busy = true;
      return health;
    }
  }
  auto slot = try_lock_native_presenter_slot();
  if (!slot) {
    health.admission_busy = true;
    return health;
  }
  auto& guard = *slot;
  if (!*guard || (*guard)->session() != values.session) return health;
  NativeEditorPresenter& presenter = **guard;
  // Copies what the layer check needs, so present_state_mutex is held only during the copy. None
  // means the state was busy; fields without an applied viewport or a presented frame keep their
  // defaults.
  op::TryPresentState try_state = [&presenter]() -> std::optional<op::EditorPresentStateSnapshot> {
    std::unique_lock state(presenter.present_state_mutex, std::try_to_lock);
    if (!state.owns_lock()) return std::nullopt;
    const EditorPresentState& present = presenter.present_state;
    op::EditorPresentStateSnapshot snapshot;
    snapshot.revealed = present.revealed;
    if (present.applied_viewport) {
      snapshot.surface_width = present.applied_viewport->payload.surfaceWidth;
      snapshot.surface_height = present.applied_viewport->payload.surfaceHeight;
      snapshot.viewport_handoff = present.applied_viewport->handoff_nonce;
    }
    if (present.last_presented) {
      snapshot.frame_width = present.last_presented->width;
      snapshot.frame_height = present.last_presented->height;
      snapshot.frame_handoff = present.last_presented->handoff_nonce;
    }
    return snapshot;
  };
  // The values are positional and must follow the field order of op::PresenterIdentityValues. The
  // fourth compares sessions, so a reveal in an earlier session does not count for this one.
  op::PresenterIdentityValues identity_values{values.session,
                                              values.epoch,
                                              true,
                                              values.revealed_session == values.session,
                                              health.lifecycle.presentSequence,
                                              health.lifecycle.handoffNonce,
                                              values.admitted_handoff_nonce,
                                              mailbox_bound};
  std::optional<op::PresenterLayerState> layer;
  if (presenter.output().record) {
    layer = op::presenter_layer_state(*presenter.output().record, try_state, identity_values);
  }
  // Covers an output without a record as well as a layer that could not be read; both are reported
  // as busy, not as unhealthy.
  if (!layer) {
    health.admission_busy = true;
    return health;
  }
  if (layer->owner_session != 0) {
    health.admission_owner =
        NativePresentAdmissionToken{layer->owner_session, layer->owner_epoch, layer->owner_handoff};
  }
  health.healthy = layer->healthy;
  health.layer_busy = layer->layer_busy;
  health.layer_attached = layer->layer_attached;
  health.layer_visible = layer->layer_visible;
  return health;
}

// Waits until the presenter has finished the work it had accepted when the call began. None means
// success; any text is the reason it could not be shown to be idle.
std::optional<std::string> NativeEditorPresenterSlot::quiesce_native_presenter(
    std::uint64_t session, WorkerClock::duration timeout) {
  using Kind = op::WindowsPresenterCommandError::Kind;
  auto fail = [](Kind kind) { return std::string(kNotQuiescedPrefix) + command_text(kind); };
  auto presenter = clone_active_native_presenter(session);
  if (!presenter) return std::string(kSessionChangedDuringDrainText);
  const auto& record_ptr = presenter->output().record;
  if (!record_ptr) return fail(Kind::closed);
  op::PresenterRecord& record = *record_ptr;
  if (!record.editor_mode) return fail(Kind::unsupported_mode);
  if (record.owner_activation != presenter->owner_id() || record.owner_session != session) {
    return fail(Kind::wrong_owner);
  }
  const auto now = WorkerClock::now();
  // Tests by subtraction because now + timeout could overflow. A timeout too large to represent is
  // answered at once as timed out. Rounding up below keeps the wait from being cut short: 1500
  // microseconds become 2 milliseconds.
  if (timeout > WorkerClock::time_point::max() - now) return fail(Kind::wait_timed_out);
  const auto deadline = now + std::chrono::ceil<std::chrono::milliseconds>(timeout);
  std::unique_lock lock(record.mutex);
  // The targets are fixed once, so work arriving later does not prolong the wait. With 12 accepted
  // and 10 completed, the call waits for 12 and ignores a job 13 accepted meanwhile.
  const std::uint64_t clear_target = record.requested_clear_generation;
  const std::uint64_t viewport_target = record.viewport_revision;
  const std::uint64_t frame_target = record.last_accepted_sequence;
  for (;;) {
    // Tested before the targets, so a presenter that has stopped is reported as closed even if all
    // its work was completed.
    if (!record.running || record.exited) return fail(Kind::closed);
    if (record.cleared_generation >= clear_target &&
        record.applied_viewport_revision >= viewport_target &&
        record.last_completed_sequence >= frame_target) {
      return std::nullopt;
    }
    // The wake value is read while the record is still locked. A change between the unlock and the
    // wait then differs from `seen` and ends the wait at once, where a value read after the unlock
    // could miss it.
    const std::uint32_t seen = record.wake.read();
    lock.unlock();
    const bool woke = record.wake.wait_changed(seen, deadline);
    lock.lock();
    // Not being woken before the deadline just loops again. At the deadline the targets are
    // compared once more under the lock, since the last job may have completed just as the time
    // ran out.
    if (!woke && WorkerClock::now() >= deadline) {
      if (record.cleared_generation >= clear_target &&
          record.applied_viewport_revision >= viewport_target &&
          record.last_completed_sequence >= frame_target) {
        return std::nullopt;
      }
      return fail(Kind::wait_timed_out);
    }
  }
}

// One slot for the whole process, built on the first call; the language guarantees a single
// construction even when several threads arrive together.
NativeEditorPresenterSlot& native_editor_presenter_slot() {
  static NativeEditorPresenterSlot slot(native_presentation());
  return slot;
}

}  // namespace quorvane::native_present
