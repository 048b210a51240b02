#pragma once
// The process-wide identity of native presentation: which session is installed, the frame
// epoch of that session and the highest hand-off nonce admitted for it (0 means none in
// each). Producers present an admission token with every frame; only a frame whose token
// equals the identity is still worth showing.
//
// Lock order: `lifecycle_mutex`, then `lock` (shared for checks, exclusive for changes of
// the epoch and the admitted nonce; beginning a session changes fields under the lifecycle
// mutex alone). Every function here that says "locks" takes both in that order.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace quorvane::native_present {

struct NativePresentAdmissionToken {
  std::uint64_t session = 0;
  std::uint64_t epoch = 0;
  std::uint64_t handoff_nonce = 0;

  friend bool operator==(const NativePresentAdmissionToken&,
                         const NativePresentAdmissionToken&) = default;
};

// The identity's values (also its snapshot, read under both locks).
struct IdentityValues {
  std::uint64_t session = 0;
  std::uint64_t epoch = 0;
  std::uint64_t admitted_handoff_nonce = 0;
  std::uint64_t lifecycle_owner_session = 0;
  std::uint64_t revealed_session = 0;
  std::uint64_t present_sequence = 0;
  std::uint64_t last_presented_handoff_nonce = 0;
};

struct NativePresentIdentity : IdentityValues {
  std::mutex lifecycle_mutex;
  std::shared_mutex lock;

  // Run by `advance_native_present_epoch` with the write lock held: empties the pending-frame
  // queue so that no frame staged under the old epoch can be presented.
  std::function<void()> on_epoch_advanced;
};

// With both locks held: whether `token` names the identity (session and nonce non-zero).
bool token_matches(const NativePresentIdentity& identity, const NativePresentAdmissionToken& token);

// Locks; false when either value is 0, the session is not the installed one or the nonce is
// below the admitted one; an equal nonce is admitted; a higher one becomes the admitted nonce.
bool admit_native_present_handoff(NativePresentIdentity& identity, std::uint64_t session,
                                  std::uint64_t handoff_nonce);

// Locks; (session, current epoch, admitted nonce) when session and nonce are those of the
// identity, none otherwise (also for a 0 in either).
std::optional<NativePresentAdmissionToken> native_present_identity_if_current(
    NativePresentIdentity& identity, std::uint64_t session, std::uint64_t handoff_nonce);

// Locks; `token_matches`.
bool native_present_token_is_current(NativePresentIdentity& identity,
                                     const NativePresentAdmissionToken& token);

// With the write lock held: the epoch becomes epoch + 1 (0 skipped when it wraps), the
// queued frames of the old epoch are dropped, and the new epoch is answered.
std::uint64_t advance_native_present_epoch(NativePresentIdentity& identity);

// With the lifecycle mutex held: the identity of a newly installed session. The epoch goes
// on; the nonce, the revealed session and the presentation counts start again.
void begin_identity_session(NativePresentIdentity& identity, std::uint64_t session);

// With the lifecycle mutex held: takes the write lock, zeroes every field but the epoch and
// advances the epoch; answers the new epoch.
std::uint64_t end_identity_session(NativePresentIdentity& identity);

// The values of the identity read under both locks.
using IdentitySnapshot = IdentityValues;
IdentitySnapshot snapshot_identity(NativePresentIdentity& identity);

// A counter's successor, skipping 0 when it wraps.
constexpr std::uint64_t next_nonzero(std::uint64_t value) {
  return value == UINT64_MAX ? 1 : value + 1;
}

}  // namespace quorvane::native_present
