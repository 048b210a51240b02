/*
 * Gives callers guarded access to the state record and ties pages, transports and presenters to
 * the current activation by comparing generations and nonces under its locks. A poisoned lock
 * surfaces as a thrown RealtimeOutputPoisoned, except in the two accessors that ignore poison.
 * Native completions gather in a mutex-protected queue until the receiver drains them in one
 * batch. AsyncPermit passes its one permit from holder to holder by running queued continuations.
 */
#include "realtime_output/realtime_output_state.h"

#include <utility>

#include "base/unicode_text.h"

namespace quorvane::realtime_output {

namespace {

// Throwing here lets the accessors return a bare guard, so a caller can write lock_main()->field
// and have the lock released at the end of that statement.
template <typename T>
typename base::Poisonable<T>::Guard take(base::Poisonable<T>& lock, std::string_view message) {
  auto guard = lock.lock(message);
  if (!guard) throw RealtimeOutputPoisoned(guard.error());
  return std::move(*guard);
}

}  // namespace

std::string_view diagnostics_mode_name(OutputDiagnosticsMode mode) {
  switch (mode) {
    case OutputDiagnosticsMode::fps:
      return "fps";
    case OutputDiagnosticsMode::detailed:
      return "detailed";
    case OutputDiagnosticsMode::off:
      break;
  }
  return "off";
}

// The open flag and the queue share one mutex, so a completion cannot slip into the queue after
// close_receiver has cleared it.
bool CompletionChannel::send(NativePresentCompletion completion) {
  std::lock_guard lock(mutex_);
  if (!receiver_open_) return false;
  queue_.push_back(std::move(completion));
  return true;
}

std::vector<NativePresentCompletion> CompletionChannel::drain() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_, {});
}

void CompletionChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_open_ = false;
  queue_.clear();
}

CompletionReceiver::~CompletionReceiver() {
  if (channel_) channel_->close_receiver();
}

AsyncPermit::Held::~Held() {
  // Moving a Held nulls its source's owner, so one grant leads to one release however often the
  // permit is moved.
  if (owner_ != nullptr) owner_->release();
}

// The continuation runs after the inner scope has dropped mutex_, because it may let its Held go
// at once, and release locks the same non-recursive mutex.
void AsyncPermit::acquire(std::function<void(Held)> continuation) {
  {
    std::lock_guard lock(mutex_);
    if (held_) {
      waiters_.push_back(std::move(continuation));
      return;
    }
    held_ = true;
  }
  continuation(Held(this));
}

std::optional<AsyncPermit::Held> AsyncPermit::try_acquire() {
  std::lock_guard lock(mutex_);
  if (held_) return std::nullopt;
  held_ = true;
  return Held(this);
}

// With a waiter queued, held_ stays true through the handover, so neither try_acquire nor a new
// acquire can get in between. Waiters are served in arrival order. The continuation is called
// outside mutex_, since dropping its Held re-enters release.
void AsyncPermit::release() {
  std::function<void(Held)> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // The permit passes straight to the next waiter.
  next(Held(this));
}

RealtimeOutputState::RealtimeOutputState()
    : completion_sender_(std::make_shared<CompletionChannel>()),
      completion_receiver_(std::in_place, completion_sender_) {}

RealtimeOutputState::MainGuard RealtimeOutputState::lock_main() {
  return take(main_, kMainPoisoned);
}
base::Poisonable<ReadinessSlot>::Guard RealtimeOutputState::lock_readiness() {
  return take(readiness_, kReadinessPoisoned);
}
base::Poisonable<std::optional<PendingFlush>>::Guard RealtimeOutputState::lock_flush() {
  return take(flush_, kFlushPoisoned);
}
base::Poisonable<std::optional<NativePresenterBinding>>::Guard
RealtimeOutputState::lock_native_presenter() {
  return take(native_presenter_, kNativePresenterPoisoned);
}
base::Poisonable<std::vector<NativePresenterBinding>>::Guard
RealtimeOutputState::lock_retirements() {
  return take(native_retirements_, kRetirementsPoisoned);
}
base::Poisonable<std::optional<std::string>>::Guard RealtimeOutputState::lock_retirement_failure() {
  return take(retirement_failure_, kRetirementFailurePoisoned);
}
RealtimeOutputState::UnitGuard RealtimeOutputState::lock_lifecycle_effects() {
  return take(lifecycle_effects_, kLifecycleEffectsPoisoned);
}
base::Poisonable<bool>::Guard RealtimeOutputState::lock_power_guard() {
  return take(power_guard_, kPowerGuardPoisoned);
}
base::Poisonable<CompletionReceiver>::Guard RealtimeOutputState::lock_completion_receiver() {
  return take(completion_receiver_, kCompletionReceiverPoisoned);
}
RealtimeOutputState::UnitGuard RealtimeOutputState::lock_take_guard() {
  return take_guard_.lock_ignoring_poison();
}
RealtimeOutputState::MainGuard RealtimeOutputState::lock_main_ignoring_poison() {
  return main_.lock_ignoring_poison();
}

void RealtimeOutputState::set_lifecycle(std::shared_ptr<CanvasOutputLifecycle> lifecycle) {
  std::lock_guard lock(lifecycle_mutex_);
  lifecycle_ = std::move(lifecycle);
}

std::shared_ptr<CanvasOutputLifecycle> RealtimeOutputState::lifecycle() const {
  std::lock_guard lock(lifecycle_mutex_);
  return lifecycle_;
}

// The zero test matters before the first activation: activation_generation is then 0 too, and a
// plain comparison would accept a generation that was never assigned.
bool current_for(const RealtimeOutputCore& core, uint64_t generation) {
  return generation != 0 && core.open && core.ready && generation == core.activation_generation;
}

bool realtime_output_enabled(RealtimeOutputState& state) {
  auto core = state.lock_main();
  return core->open && core->ready;
}

uint64_t realtime_output_activation_generation(RealtimeOutputState& state) {
  return state.lock_main()->activation_generation;
}

uint64_t realtime_output_presentation_session(RealtimeOutputState& state) {
  return state.lock_main()->telemetry.presentation_session;
}

// The exhaustion check comes before any write, so a throw leaves the old telemetry as it was. The
// session is read first because replacing the record resets it. With session 4 and start_mark 120,
// the new record has session 5 and both bases at 120.
uint64_t begin_presentation_session(RealtimeOutputCore& core, uint64_t start_mark) {
  uint64_t session = core.telemetry.presentation_session;
  if (session == UINT64_MAX) throw RealtimeOutputPoisoned(std::string(kSessionExhaustedText));
  core.telemetry = RealtimeOutputPresentationTelemetry{};
  core.telemetry.presentation_session = session + 1;
  core.telemetry.base_sequence = start_mark;
  core.telemetry.gap_base = start_mark;
  return session + 1;
}

// Unlike current_for, this does not look at ready, so a transport can match while the page is not
// ready yet.
bool realtime_output_transport_matches(RealtimeOutputState& state, uint64_t activation_generation,
                                       std::string_view document_generation,
                                       uint64_t transport_nonce) {
  auto core = state.lock_main();
  return core->open && core->activation_generation == activation_generation &&
         core->document_generation && *core->document_generation == document_generation &&
         core->transport_nonce && *core->transport_nonce == transport_nonce;
}

// The shared pointer keeps the presenter object alive after the slot lock is dropped, so a caller
// may still hold one that has since been retired and closed.
std::shared_ptr<CanvasOutputPresenter> native_presenter_for(RealtimeOutputState& state,
                                                            uint64_t activation_generation) {
  auto slot = state.lock_native_presenter();
  if (!slot->has_value() || (*slot)->activation_generation != activation_generation) {
    return nullptr;
  }
  return (*slot)->presenter;
}

std::optional<NativePresenterBinding> install_native_presenter(RealtimeOutputState& state,
                                                               uint64_t activation_generation,
                                                               std::string_view document_generation,
                                                               uint64_t transport_nonce,
                                                               NativePresenterBinding binding) {
  // Main stays locked from the match to the slot write, so the activation that was checked is
  // still current when the binding lands.
  auto core = state.lock_main();
  bool matches = core->open && core->activation_generation == activation_generation &&
                 core->document_generation && *core->document_generation == document_generation &&
                 core->transport_nonce && *core->transport_nonce == transport_nonce;
  if (!matches) return binding;
  auto slot = state.lock_native_presenter();
  // An occupied slot is refused even for the same activation; it must be emptied first, as
  // retire_native_presenter does. The refused caller owns its handles again.
  if (slot->has_value()) return binding;
  *slot = std::move(binding);
  return std::nullopt;
}

std::expected<void, std::string> validate_document_generation(std::string_view text) {
  auto invalid = [] {
    return std::unexpected(std::string("invalid Canvas Output document generation"));
  };
  if (text.empty() || text.size() > kMaxDocumentGenerationBytes) return invalid();
  // The lossy decode below cannot be relied on to reject malformed bytes, so validity is checked
  // first.
  if (!base::is_valid_utf8(text)) return invalid();
  for (char32_t c : base::decode_utf8_lossy(text)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return invalid();
  }
  return {};
}

std::expected<void, std::string> validate_transport_nonce(uint64_t nonce) {
  if (nonce == 0 || nonce > kMaxTransportNonce) {
    return std::unexpected(std::string("invalid Canvas Output transport nonce"));
  }
  return {};
}

void set_diagnostics_mode(RealtimeOutputState& state, OutputDiagnosticsMode mode) {
  state.lock_main()->diagnostics_mode = mode;
}

OutputDiagnosticsMode diagnostics_mode(RealtimeOutputState& state) {
  return state.lock_main()->diagnostics_mode;
}

// Increment and read happen under one guard, so concurrent callers get different values.
uint64_t advance_readiness_counter(RealtimeOutputState& state) {
  auto slot = state.lock_readiness();
  slot->readiness_counter = next_generation(slot->readiness_counter);
  return slot->readiness_counter;
}

}  // namespace quorvane::realtime_output
