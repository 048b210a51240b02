#pragma once
// The web-view liveness watch and the shell's small event senders.
//
// Each time the main window gains focus, and when its page's content process ends (once the
// front end has acknowledged at least one ping), a numbered "quorvane:liveness-ping" goes to
// every web view; a probe thread waits 2.5 s, pings again with the same number when it is
// still unanswered, waits 1.5 s more, and reloads the main web view only when both pings
// stayed unanswered. At most one probe runs at a time. A front end that is asking the user
// about an exit (the exit handshake is waiting for its answer, and a modal dialog may hold
// its script) is not reloaded: the unsaved work the handshake protects would be lost; the
// next focus probes again.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app_exit.h"
#include "state/app_exit_guard.h"
#include "state/webview_health.h"

namespace quorvane::shell {

inline constexpr std::string_view kLivenessPingEvent = "quorvane:liveness-ping";
inline constexpr std::chrono::milliseconds kLivenessFirstWait{2500};
inline constexpr std::chrono::milliseconds kLivenessSecondWait{1500};

struct LivenessServices {
  std::shared_ptr<state::WebviewHealth> health;
  std::shared_ptr<ShellFramework> framework;
  std::shared_ptr<state::AppExitGuard> exit_guard;  // may be null
  // Waits on the probe thread; empty: the monotonic clock.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Starts the probe thread; empty: a detached thread.
  std::function<void(std::function<void()>)> start_thread;
};

// On the event-loop thread when "main" gains focus; never waits and takes no lock.
void begin_liveness_probe(const LivenessServices& services);
// The probe thread's body.
void send_liveness_ping(const LivenessServices& services, std::uint64_t nonce);
// The command: raises the acknowledged number (never lowers it) and enables probes.
void ack_webview_alive(state::WebviewHealth& health, std::uint64_t nonce,
                       state::AppExitGuard* exit_guard = nullptr);

enum class OutputDiagnosticsMode : std::uint8_t { off, fps, detailed };

// "quorvane:audio-analysis-progress" to every web view; a fraction that is not finite is
// sent as null.
std::expected<void, std::string> emit_audio_analysis_progress(ShellFramework& framework,
                                                              std::string_view event,
                                                              std::string_view path,
                                                              double fraction);
// "quorvane:output-diagnostics-mode" to the web view `label`.
std::expected<void, std::string> emit_output_diagnostics_mode(ShellFramework& framework,
                                                              std::string_view label,
                                                              OutputDiagnosticsMode mode);

// The GPU warm-up thread's body: obtains the process-wide pipeline registry through
// `obtain_registry` (which builds it, or waits for or takes the shared outcome) and logs how
// long that took, or that it failed; nothing else changes.
void warm_gpu_pipelines(const std::function<std::expected<void, std::string>()>& obtain_registry);

}  // namespace quorvane::shell
