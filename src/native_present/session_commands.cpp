/*
 * Switches the native presenter on and off, clears pending frames by advancing the epoch, and
 * exposes both, with a health probe, as shell commands. Each enable or disable takes a rising
 * intent number, and a request overtaken by a newer one is skipped, refused at commit or rolled
 * back. A clear acts only while the caller's session, epoch and nonce still match, and it checks
 * them again after any wait. The two commands that change state run on the blocking pool, while
 * the health command answers directly.
 */
#include "native_present/session_commands.h"

#include <fmt/format.h>

#include <utility>

#include "logging/log.h"
#include "shell/blocking_pool.h"

namespace quorvane::native_present {
namespace {

constexpr std::string_view kTarget = "quorvane::native_present";
using Clock = std::chrono::steady_clock;
using ClearAnswer = std::expected<std::optional<NativeFrameClear>, std::string>;

// The expected identity against the current one, read under the identity's locks: none when
// it is current, else the answer (stale, or not cleared with the current epoch).
std::optional<std::optional<NativeFrameClear>> mismatch(const IdentityValues& identity,
                                                        const NativeFrameClearRequest& request) {
  // A wrong session or nonce gives an engaged outer optional around an empty one, which reaches
  // the page as null. Only an empty outer optional means that the caller may go on.
  if (request.expected_session != identity.session ||
      request.expected_handoff_nonce != identity.admitted_handoff_nonce) {
    return std::optional<NativeFrameClear>();
  }
  // With the right session but an old epoch, the caller learns the current one: expecting 4 while
  // the epoch is 5 answers false with 5.
  if (request.expected_epoch != identity.epoch) return NativeFrameClear{false, identity.epoch};
  return std::nullopt;
}

// After a successful drain, with the drain request still standing: the proof (when counting)
// and the epoch advance.
ClearAnswer settle_drained_clear(NativePresentation& presentation, const NativeFrameClearRequest& request,
                                 bool counting, std::uint64_t generation) {
  NativePresentIdentity& identity = presentation.identity;
  // The lifecycle mutex comes before the identity lock here and in clear_native_frame_task; keep
  // that order, since taking them the other way round could deadlock.
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  std::unique_lock write(identity.lock);
  // The identity was unlocked during the drain, so it may have changed since the first check.
  if (auto other = mismatch(identity, request)) return *other;
  auto mailbox = presentation.mailbox();
  const MailboxSummary summary = mailbox ? mailbox->summary() : MailboxSummary{};
  // This platform's window hosts report no acknowledgement modes.
  auto proof = capture_drain_proof(presentation.diagnostics, counting, request.expected_session,
                                   request.expected_epoch, request.expected_handoff_nonce,
                                   std::nullopt, summary);
  // A failed capture returns before the epoch moves. The proof describes the expected epoch, so it
  // has to be taken ahead of the advance.
  if (!proof) return std::unexpected(std::move(proof.error()));
  const std::uint64_t epoch = advance_native_present_epoch(identity);
  if (!*proof) return NativeFrameClear{true, epoch};
  // The epoch has already advanced at this point. If the proof is not stored, the answer is false
  // but still carries the new epoch.
  const bool stored = store_drain_proof(presentation.diagnostics, generation, std::move(**proof));
  return NativeFrameClear{stored, epoch};
}

std::string u64_text(std::uint64_t value) { return fmt::format("{}", value); }
std::string_view bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

// enable copies the hooks under the same mutex, so a replacement affects later enables and not one
// that has already taken its copy.
void NativePresentSessions::set_window_surfaces(NativeWindowSurfaces surfaces) {
  std::lock_guard lock(hooks_mutex_);
  surfaces_ = std::move(surfaces);
}

void NativePresentSessions::set_presenter_factory(output_presenter::SurfacePresenterFactory factory) {
  std::lock_guard lock(hooks_mutex_);
  factory_ = std::move(factory);
}

// Nothing here sets the flag back. From then on enable refuses at its start, and set_enabled
// checks the flag again after the attempt.
void NativePresentSessions::begin_native_present_exit() {
  std::lock_guard gate(gate_);
  exiting_ = true;
}

// The caller owns the returned lock, and an enabling set_enabled waits for it. A thread that holds
// it must not enable, as the mutex is not recursive.
std::unique_lock<std::mutex> NativePresentSessions::lock_native_present_lifecycle() {
  return std::unique_lock(lifecycle_lock_);
}

std::uint64_t NativePresentSessions::latest_intent() {
  std::lock_guard gate(gate_);
  return latest_intent_;
}

std::expected<NativePresentLifecycle, std::string> NativePresentSessions::set_enabled(
    bool enabled, std::string_view window_label) {
  std::uint64_t intent = 0;
  {
    std::lock_guard gate(gate_);
    // Refusing at the maximum keeps the numbers rising; after a wrap to 0 a newer request would
    // look older than those before it.
    if (latest_intent_ == UINT64_MAX) return std::unexpected(std::string(kIntentsExhaustedText));
    intent = ++latest_intent_;
  }
  const std::uint64_t latest = latest_intent();
  // Another request may have taken a number since the gate was released. If intent 7 finds 8 here,
  // it leaves the slot alone and still answers with the current lifecycle, not an error.
  if (latest != intent) {
    QV_DEBUG(kTarget, "skipping superseded native present lifecycle intent", {"intent", intent},
             {"latest_intent", latest}, {"enabled", enabled});
  } else if (!enabled) {
    slot_.uninstall_native_presenter();
  } else {
    std::unique_lock lifecycle(lifecycle_lock_);
    const bool installed = enable(intent, window_label);
    // A request superseded after its commit is rolled back; so is anything installed once
    // the exit began. The gate only decides: the uninstall waits for the presenter thread, so
    // it runs after the gate is released. The lifecycle lock is still held, so that the newer
    // request looks at the slot only after the rollback.
    bool roll_back = false;
    std::uint64_t latest = 0;
    {
      std::lock_guard gate(gate_);
      // An attempt that installed nothing is rolled back only during exit, so a presenter that was
      // there before is otherwise left in place.
      roll_back = (installed || exiting_) && !current_locked(intent);
      latest = latest_intent_;
    }
    if (roll_back) {
      QV_DEBUG(kTarget, "rolling back superseded native present enable", {"intent", intent},
               {"latest_intent", latest});
      slot_.uninstall_native_presenter();
    }
  }
  // Read after the work, so the answer shows the state reached. A failed install is logged and
  // does not turn into an error for the caller.
  return native_present_lifecycle(presentation_.identity);
}

// True only when this call installed a presenter. Refusal, failure and any other install outcome
// all give false, and set_enabled bases its rollback on that.
bool NativePresentSessions::enable(std::uint64_t intent, std::string_view window_label) {
  {
    std::lock_guard gate(gate_);
    if (exiting_) return false;
  }
  // A session that already exists is kept, and false tells the caller that this request has
  // nothing of its own to undo.
  if (snapshot_identity(presentation_.identity).session != 0) return false;
  NativePresenterInstall install;
  {
    std::lock_guard lock(hooks_mutex_);
    install.factory = factory_;
    // The callback owns copies of the surface hook and the label, so it needs neither hooks_mutex_
    // nor the caller's string when it runs.
    install.window = [surfaces = surfaces_, label = std::string(window_label)]()
        -> std::expected<output_presenter::PresentSurface*, std::string> {
      if (!surfaces) return std::unexpected(std::string("no window host"));
      return surfaces(label);
    };
  }
  install.activation = intent;
  install.gate = &gate_;
  // Reads state guarded by gate_ without locking it, so it must be called with the gate held; the
  // gate is handed over in the same struct for this purpose.
  install.may_commit = [this, intent] {
    if (current_locked(intent)) return true;
    QV_DEBUG(kTarget, "discarding superseded native present initialization before commit",
             {"intent", intent}, {"latest_intent", latest_intent_});
    return false;
  };
  auto installed = slot_.install_native_presenter(install);
  if (!installed) {
    QV_WARN(kTarget, kInitFailedText, {"error", installed.error()});
    return false;
  }
  return *installed == NativePresenterInstallOutcome::installed;
}

NativePresentSessions& native_present_sessions() {
  // Created once on first use and never deleted, so references held by command handlers and pool
  // tasks stay valid until the process ends.
  static auto* sessions =
      new NativePresentSessions(native_presentation(), native_editor_presenter_slot());
  return *sessions;
}

ClearAnswer clear_native_frame_task(NativePresentation& presentation, NativeEditorPresenterSlot& slot,
                                    const NativeFrameClearRequest& request,
                                    Clock::duration drain_timeout) {
  // Zero never names a live identity here, so the answer is null before any lock is taken.
  if (request.expected_session == 0 || request.expected_handoff_nonce == 0) {
    return std::optional<NativeFrameClear>();
  }
  NativePresentIdentity& identity = presentation.identity;
  // Without a drain, the check, the end of the old proof generation and the epoch advance all
  // happen under one exclusive lock. A mismatch returns first and leaves the generation as it was.
  if (!request.drain_before_clear) {
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    std::unique_lock write(identity.lock);
    if (auto other = mismatch(identity, request)) return *other;
    raise_drain_proof_generation(presentation.diagnostics);
    return NativeFrameClear{true, advance_native_present_epoch(identity)};
  }

  // Read once, so that the proof and the error path below agree even if counting is switched
  // during the drain.
  const bool counting = presentation.diagnostics.counting_enabled();
  const auto now = Clock::now();
  // Compares with the room left before the clock's maximum, because computing now + drain_timeout
  // first could itself overflow.
  if (drain_timeout > Clock::time_point::max() - now) {
    return std::unexpected(std::string(kDrainDeadlineOverflowedText));
  }
  const auto deadline = now + drain_timeout;
  std::uint64_t generation = 0;
  {
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    // Both locks must be released before the drain starts: settle_drained_clear takes them again
    // on the way and would block on its own caller.
    std::shared_lock read(identity.lock);
    if (auto other = mismatch(identity, request)) return *other;
    generation = raise_drain_proof_generation(presentation.diagnostics);
  }
  auto mailbox = presentation.mailbox();
  if (!mailbox) return std::unexpected(std::string(kMailboxUnavailableText));

  // The proof and the advance run once the presenter is quiet, while the drain request still
  // refuses new frames of the session.
  std::optional<ClearAnswer> settled;
  auto quiesce_then_settle = [&](Clock::time_point until) -> std::optional<std::string> {
    // Draining and quiescing share one deadline. If 150 of 200 ms are used up, 50 remain; past the
    // deadline the wait is zero, not negative.
    const auto left = std::max(Clock::duration::zero(), until - Clock::now());
    if (auto failed = slot.quiesce_native_presenter(request.expected_session, left)) return failed;
    // An error from settling is kept in `settled` and not reported as a failed drain, so its own
    // text reaches the caller.
    settled = settle_drained_clear(presentation, request, counting, generation);
    return std::nullopt;
  };
  auto failed = drain_native_presentation(mailbox.get(), request.expected_session,
                                          request.expected_epoch, deadline, quiesce_then_settle);
  // Needs both a drain without failure and a settled answer. If neither a failure nor an answer
  // exists, the queued-work text below is the error.
  if (!failed && settled) return std::move(*settled);
  const std::string error = failed.value_or(std::string(kDrainQueuedWork));
  // When counting, the caller gets the drain error as it is. Otherwise the identity is read once
  // more, because a session or epoch that changed meanwhile explains the failure better: the
  // answer is then null or not cleared.
  if (counting) return std::unexpected(error);
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  std::shared_lock read(identity.lock);
  if (auto other = mismatch(identity, request)) return *other;
  return std::unexpected(error);
}

// Gives null for a stale identity, otherwise for example {"cleared":true,"epoch":5}. Doubled
// braces are the format string's escape for single ones.
std::string native_frame_clear_json(const std::optional<NativeFrameClear>& clear) {
  if (!clear) return "null";
  return fmt::format(R"({{"cleared":{},"epoch":{}}})", bool_text(clear->cleared), clear->epoch);
}

std::string native_present_health_json(const NativePresentHealth& health) {
  std::string admission;
  // Busy is tested first and carries no owner field, which keeps "could not tell" apart from a
  // known state whose owner is null.
  if (health.admission_busy) {
    admission = R"({"state":"busy"})";
  } else if (!health.admission_owner) {
    admission = R"({"state":"known","owner":null})";
  } else {
    const NativePresentAdmissionToken& owner = *health.admission_owner;
    admission = fmt::format(R"({{"state":"known","owner":{{"session":{},"epoch":{},"handoffNonce":{}}}}})",
                            owner.session, owner.epoch, owner.handoff_nonce);
  }
  const NativePresentLifecycle& l = health.lifecycle;
  // A busy answer reports the layer busy too.
  const bool layer_busy = health.layer_busy || health.admission_busy;
  return fmt::format(
      R"({{"admission":{},"session":{},"epoch":{},"initialized":{},"revealed":{},"presentSequence":{},)"
      R"("handoffNonce":{},"healthy":{},"layerBusy":{},"layerAttached":{},"layerVisible":{}}})",
      admission, u64_text(l.session), u64_text(l.epoch), bool_text(l.initialized),
      bool_text(l.revealed), u64_text(l.presentSequence), u64_text(l.handoffNonce),
      bool_text(health.healthy), bool_text(layer_busy), bool_text(health.layer_attached),
      bool_text(health.layer_visible));
}

// The handlers capture `sessions` by reference, so it must outlive the dispatcher's use of them.
void register_native_present_session_commands(shell::Dispatcher& dispatcher,
                                              NativePresentSessions& sessions) {
  (void)dispatcher.register_deferred(
      "set_native_present_enabled", [&sessions](shell::CommandCall& call, shell::Resolver resolver) {
        // Arguments are read before the work moves to the pool, and the label is copied into the
        // task, so the task never touches `call`.
        auto enabled = call.boolean("enabled");
        if (!enabled) {
          resolver.resolve(std::unexpected(std::move(enabled.error())));
          return;
        }
        shell::answer_from_blocking_pool(
            std::move(resolver), [&sessions, enabled = *enabled,
                                  label = std::string(call.window_label())]() -> shell::CommandResult {
              auto lifecycle = sessions.set_enabled(enabled, label);
              if (!lifecycle) return std::unexpected(std::move(lifecycle.error()));
              return shell::Answer::from_json_text(json::to_text(*lifecycle));
            });
      });

  (void)dispatcher.register_deferred(
      "clear_pending_native_frame", [&sessions](shell::CommandCall& call, shell::Resolver resolver) {
        NativeFrameClearRequest request;
        // The first argument that fails to parse answers the command and ends it, so each path
        // resolves only once and no task starts with a partly filled request.
        for (auto [key, field] : {std::pair{"expectedSession", &request.expected_session},
                                  std::pair{"expectedEpoch", &request.expected_epoch},
                                  std::pair{"expectedHandoffNonce", &request.expected_handoff_nonce}}) {
          auto value = call.u64(key);
          if (!value) {
            resolver.resolve(std::unexpected(std::move(value.error())));
            return;
          }
          *field = *value;
        }
        auto drain = call.boolean("drainBeforeClear");
        if (!drain) {
          resolver.resolve(std::unexpected(std::move(drain.error())));
          return;
        }
        request.drain_before_clear = *drain;
        shell::answer_from_blocking_pool(
            std::move(resolver), std::string(kClearTaskFailedPrefix),
            [&sessions, request]() -> shell::CommandResult {
              auto cleared = clear_native_frame_task(sessions.presentation(), sessions.slot(), request);
              if (!cleared) return std::unexpected(std::move(cleared.error()));
              return shell::Answer::from_json_text(native_frame_clear_json(*cleared));
            });
      });

  (void)dispatcher.register_command(
      "get_native_present_health", [&sessions](shell::CommandCall&) -> shell::CommandResult {
        // The clock reads and the admission text are only for the debug line, so they are skipped
        // when that level is off.
        const bool timed = QV_LOG_ENABLED(logging::Level::debug, kTarget);
        const auto started = timed ? Clock::now() : Clock::time_point{};
        const NativePresentHealth health = sessions.slot().native_present_health();
        if (timed) {
          const auto probe_us =
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
          std::string admission = "Busy";
          if (!health.admission_busy) {
            admission = health.admission_owner
                            ? fmt::format("Known {{ session: {}, epoch: {}, handoff_nonce: {} }}",
                                          health.admission_owner->session, health.admission_owner->epoch,
                                          health.admission_owner->handoff_nonce)
                            : std::string("Known { owner: none }");
          }
          QV_DEBUG(kTarget, "native health snapshot completed",
                   {"probe_us", static_cast<std::uint64_t>(probe_us)}, {"admission", admission},
                   {"layer_busy", health.layer_busy || health.admission_busy},
                   {"healthy", health.healthy});
        }
        return shell::Answer::from_json_text(native_present_health_json(health));
      });
}

}  // namespace quorvane::native_present
