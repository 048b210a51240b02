#pragma once
// How a live render pump run fails: the text the run ends with and the stop reason it is
// recorded with. Render-side failures stop with renderFailed, transport and presentation
// failures with presentFailed. Every failure ends the run; nothing is retried.

#include <string>
#include <utility>

#include "shell/live_pump_counters.h"

namespace quorvane::live {

struct LivePumpFailure {
  std::string message;
  shell::LivePumpStopReason reason = shell::LivePumpStopReason::renderFailed;

  friend bool operator==(const LivePumpFailure&, const LivePumpFailure&) = default;
};

inline LivePumpFailure render_failure(std::string message) {
  return {std::move(message), shell::LivePumpStopReason::renderFailed};
}
inline LivePumpFailure present_failure(std::string message) {
  return {std::move(message), shell::LivePumpStopReason::presentFailed};
}

}  // namespace quorvane::live
