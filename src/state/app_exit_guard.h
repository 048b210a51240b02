#pragma once
// The app-exit handshake's state: whether the front end handles exit requests, whether it
// approved the exit, and the phase of the exit clean-up. Atomics only, no lock.

#include <atomic>
#include <cstdint>

namespace quorvane::state {

enum class AppExitPhase : std::uint8_t { Idle = 0, CleaningUp = 1, Done = 2 };

struct AppExitGuard {
  std::atomic<bool> ready{false};     // the front end handles "quorvane:request-app-exit"
  std::atomic<bool> approved{false};  // set by approve_app_exit, never cleared
  std::atomic<AppExitPhase> phase{AppExitPhase::Idle};
  // True from sending "quorvane:request-app-exit" until the front end answers (approval,
  // a new readiness, or any liveness acknowledgement): the page may be holding the user in
  // a dialog about unsaved work, so the liveness watch must not reload it meanwhile.
  std::atomic<bool> awaiting_front_end{false};
};

}  // namespace quorvane::state
