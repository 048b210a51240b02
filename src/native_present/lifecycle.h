#pragma once
// The lifecycle record the page reads (`get_native_present_lifecycle` and the enable
// command's answer), built from the identity under its locks.

#include <cstdint>

#include "json/record.h"
#include "native_present/identity.h"

namespace quorvane::native_present {

struct NativePresentLifecycle {
  std::uint64_t session = 0;
  std::uint64_t epoch = 0;  // 0 while no session is installed
  bool initialized = false;
  bool revealed = false;
  std::uint64_t presentSequence = 0;
  std::uint64_t handoffNonce = 0;  // the last presented hand-off nonce

  friend bool operator==(const NativePresentLifecycle&, const NativePresentLifecycle&) = default;
};

inline const auto& describe(json::tag<NativePresentLifecycle>) {
  using R = NativePresentLifecycle;
  static const auto desc = json::record<R>("NativePresentLifecycle")
                               .field("session", &R::session)
                               .field("epoch", &R::epoch)
                               .field("initialized", &R::initialized)
                               .field("revealed", &R::revealed)
                               .field("presentSequence", &R::presentSequence)
                               .field("handoffNonce", &R::handoffNonce);
  return desc;
}

// From the values of the identity as read under its locks.
NativePresentLifecycle lifecycle_from(const IdentityValues& values);
// Takes the identity's locks.
NativePresentLifecycle native_present_lifecycle(NativePresentIdentity& identity);

}  // namespace quorvane::native_present
