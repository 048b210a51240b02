/*
 * Turns a snapshot of the identity into the record the page reads, zeroing whatever does not
 * belong to the current session.
 */
#include "native_present/lifecycle.h"

namespace quorvane::native_present {

NativePresentLifecycle lifecycle_from(const IdentityValues& v) {
  NativePresentLifecycle out;
  out.session = v.session;
  out.initialized = v.session != 0;
  out.epoch = out.initialized ? v.epoch : 0;
  out.revealed = out.initialized && v.revealed_session == v.session;
  // Values left by an earlier session must not show: with session 7 and owner 6, sequence and
  // nonce both read 0.
  const bool owned = out.initialized && v.lifecycle_owner_session == v.session;
  out.presentSequence = owned ? v.present_sequence : 0;
  out.handoffNonce = owned ? v.last_presented_handoff_nonce : 0;
  return out;
}

NativePresentLifecycle native_present_lifecycle(NativePresentIdentity& identity) {
  return lifecycle_from(snapshot_identity(identity));
}

}  // namespace quorvane::native_present
