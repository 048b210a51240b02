/*
 * Keeps the rules by which frames are matched to the installed session. Beginning a session sets
 * its number, admission raises its nonce, and ending it zeroes both and moves the epoch on, so
 * older tokens stop matching. Functions that take the lifecycle mutex themselves would deadlock if
 * called with it held.
 */
#include "native_present/identity.h"

namespace quorvane::native_present {
namespace {

// Every value but the epoch back to 0.
void clear_session_values(IdentityValues& values) {
  const std::uint64_t epoch = values.epoch;
  // Assigns only the value part; the mutexes and the callback of the full identity stay as they
  // are.
  values = IdentityValues{};
  values.epoch = epoch;
}

}  // namespace

bool token_matches(const NativePresentIdentity& identity, const NativePresentAdmissionToken& token) {
  // The zero tests keep an empty token from matching an identity that has no session.
  return token.session != 0 && token.handoff_nonce != 0 && token.session == identity.session &&
         token.epoch == identity.epoch && token.handoff_nonce == identity.admitted_handoff_nonce;
}

bool admit_native_present_handoff(NativePresentIdentity& identity, std::uint64_t session,
                                  std::uint64_t handoff_nonce) {
  if (session == 0 || handoff_nonce == 0) return false;
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  {
    // Scoped so that the shared lock is gone before the exclusive one is taken; holding both would
    // deadlock. With 7 admitted, 6 is refused, 7 passes unchanged and 9 goes on to be stored.
    std::shared_lock read(identity.lock);
    if (session != identity.session || handoff_nonce < identity.admitted_handoff_nonce) return false;
    if (handoff_nonce == identity.admitted_handoff_nonce) return true;
  }
  std::unique_lock write(identity.lock);
  // The lifecycle mutex keeps every writer out between the two lock sides.
  identity.admitted_handoff_nonce = handoff_nonce;
  return true;
}

std::optional<NativePresentAdmissionToken> native_present_identity_if_current(
    NativePresentIdentity& identity, std::uint64_t session, std::uint64_t handoff_nonce) {
  if (session == 0 || handoff_nonce == 0) return std::nullopt;
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  std::shared_lock read(identity.lock);
  if (session != identity.session || handoff_nonce != identity.admitted_handoff_nonce) {
    return std::nullopt;
  }
  return NativePresentAdmissionToken{session, identity.epoch, handoff_nonce};
}

bool native_present_token_is_current(NativePresentIdentity& identity,
                                     const NativePresentAdmissionToken& token) {
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  std::shared_lock read(identity.lock);
  return token_matches(identity, token);
}

std::uint64_t advance_native_present_epoch(NativePresentIdentity& identity) {
  identity.epoch = next_nonzero(identity.epoch);
  // The callback sees the new epoch and must not take `identity.lock`, which the caller holds.
  if (identity.on_epoch_advanced) identity.on_epoch_advanced();
  return identity.epoch;
}

void begin_identity_session(NativePresentIdentity& identity, std::uint64_t session) {
  std::unique_lock write(identity.lock);
  clear_session_values(identity);
  identity.session = session;
  identity.lifecycle_owner_session = session;
}

std::uint64_t end_identity_session(NativePresentIdentity& identity) {
  std::unique_lock write(identity.lock);
  clear_session_values(identity);
  // Still under the same write lock, so no reader sees the cleared session with the old epoch.
  return advance_native_present_epoch(identity);
}

IdentitySnapshot snapshot_identity(NativePresentIdentity& identity) {
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  std::shared_lock read(identity.lock);
  // Copies just the values, before the locks are released.
  return static_cast<const IdentityValues&>(identity);
}

}  // namespace quorvane::native_present
