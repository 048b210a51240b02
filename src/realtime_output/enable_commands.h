#pragma once

// The two commands that bring the Canvas Output window up.
//
// `set_realtime_output_enabled` (window "main") starts an activation, opens the window on the
// activation's page (or points an open window at it), then waits at most 10 s for the page to
// acknowledge readiness; only then does "main" hear `quorvane:realtime-output-state` true.
// Every failure on the way closes the activation again and tells "main" false. Switching off
// closes the activation and the window.
//
// `get_realtime_output_readiness_generation` (window "realtime-output") binds the page's
// document and transport nonce to the activation, starts the window's native presenter on the
// blocking pool under the retirement lock (unless one serves the activation already) and
// answers the readiness generation. A failure after the binding takes the activation down
// when it is still the current one.
//
// Both run on the async runtime; no lock is held across a wait.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "output_presenter/presenter.h"
#include "realtime_output/activation.h"
#include "shell/dispatcher.h"

namespace quorvane::realtime_output {

inline constexpr auto kReadinessTimeout = std::chrono::seconds(10);
inline constexpr auto kNativeStartTimeout = std::chrono::seconds(10);

// Starts a presenter in Canvas Output mode whose completions go to `completions`; the start's
// error text otherwise.
using CanvasOutputPresenterStarter =
    std::function<std::expected<std::shared_ptr<CanvasOutputPresenter>, std::string>(
        const output_presenter::WindowsPresenterStartRequest& request,
        std::shared_ptr<CompletionChannel> completions)>;

// The output presenter on the GPU device, behind `OutputPresenterAdapter`.
CanvasOutputPresenterStarter gpu_canvas_output_presenter_starter();

// `set_realtime_output_enabled` from the window `caller`: true once on, false once off.
std::expected<bool, std::string> set_realtime_output_enabled(
    CanvasOutputWindowLifecycle& lifecycle, std::string_view caller, bool enabled,
    std::chrono::steady_clock::duration readiness_timeout = kReadinessTimeout);

struct ReadinessGenerationRequest {
  uint64_t activation_generation = 0;
  std::string document_generation;
  uint64_t transport_nonce = 0;
};

// `get_realtime_output_readiness_generation` from the window `caller`.
std::expected<uint64_t, std::string> get_realtime_output_readiness_generation(
    CanvasOutputWindowLifecycle& lifecycle, std::string_view caller,
    const ReadinessGenerationRequest& request, const CanvasOutputPresenterStarter& start);

// Registers both command bodies over `lifecycle` (presenters started by `start`).
void register_realtime_output_enable_commands(shell::Dispatcher& dispatcher,
                                              std::shared_ptr<CanvasOutputWindowLifecycle> lifecycle,
                                              CanvasOutputPresenterStarter start);

}  // namespace quorvane::realtime_output
