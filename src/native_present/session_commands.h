#pragma once
// The page's native-present session commands: `set_native_present_enabled` installs or
// removes the native editor presenter on the invoking window, `clear_pending_native_frame`
// makes the frames of the current epoch stale (optionally after draining them) and
// `get_native_present_health` answers without waiting for any lock.
//
// Enable and disable requests are numbered by the enable gate; only the newest one acts. A
// request is skipped when a newer one arrived before it started, its new presenter is
// discarded when a newer one arrived before it committed, and its install is rolled back when
// a newer one arrived after. Once the application's exit has begun nothing installs any more.
// Installs run one at a time under the lifecycle lock, on the blocking pool (the presenter's
// start waits up to 10 seconds for its thread), so the async runtime's workers never wait.
//
// Lock order within an enable: lifecycle lock → identity lifecycle mutex (released) →
// mailbox (released) → enable gate → identity lifecycle mutex → presenter slot (released) →
// mailbox (rebind) → identity write. The gate is never held across a wait.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "native_present/editor_presenter.h"
#include "native_present/lifecycle.h"
#include "native_present/presentation.h"
#include "output_presenter/present_surface.h"
#include "shell/dispatcher.h"

namespace quorvane::native_present {

inline constexpr std::string_view kIntentsExhaustedText =
    "native present lifecycle intent sequence exhausted";
inline constexpr std::string_view kInitFailedText =
    "native present init failed; frontend keeps the DOM canvas";
inline constexpr std::string_view kClearTaskFailedPrefix = "native presentation clear task failed: ";
inline constexpr std::string_view kDrainDeadlineOverflowedText =
    "native presentation drain deadline overflowed";
inline constexpr std::string_view kMailboxUnavailableText = "native presentation mailbox is unavailable";
inline constexpr auto kClearDrainTimeout = std::chrono::seconds(5);

// The native presentation surface of a window, by label, or the host's reason why there is
// none.
using NativeWindowSurfaces =
    std::function<std::expected<output_presenter::PresentSurface*, std::string>(std::string_view label)>;

class NativePresentSessions {
public:
  NativePresentSessions(NativePresentation& presentation, NativeEditorPresenterSlot& slot)
      : presentation_(presentation), slot_(slot) {}

  // The host's window surfaces (none set: every window answers "no window host").
  void set_window_surfaces(NativeWindowSurfaces surfaces);
  // Tests: the presenter's start-up steps (none: the GPU surface presenter).
  void set_presenter_factory(output_presenter::SurfacePresenterFactory factory);

  // `set_native_present_enabled` from the window `window_label`: the lifecycle afterwards;
  // fails only when the intents are exhausted. A failed install is logged, not answered.
  std::expected<NativePresentLifecycle, std::string> set_enabled(bool enabled,
                                                                 std::string_view window_label);

  // The application's exit has begun: no install commits any more, and one that finishes
  // afterwards is rolled back.
  void begin_native_present_exit();
  // Held by the exit shutdown around its uninstall, so that no install runs meanwhile.
  std::unique_lock<std::mutex> lock_native_present_lifecycle();

  // The newest enable or disable request's number (0 before the first).
  std::uint64_t latest_intent();
  // Test hook: whether the enable gate is free right now (it is never held across a wait).
  bool enable_gate_free_for_testing() {
    std::unique_lock gate(gate_, std::try_to_lock);
    return gate.owns_lock();
  }

  NativePresentation& presentation() { return presentation_; }
  NativeEditorPresenterSlot& slot() { return slot_; }

private:
  // Under the gate: neither exiting nor superseded.
  bool current_locked(std::uint64_t intent) const { return !exiting_ && latest_intent_ == intent; }
  bool enable(std::uint64_t intent, std::string_view window_label);

  NativePresentation& presentation_;
  NativeEditorPresenterSlot& slot_;
  std::mutex lifecycle_lock_;  // installs, and the exit shutdown's uninstall
  std::mutex gate_;            // the enable gate
  bool exiting_ = false;
  std::uint64_t latest_intent_ = 0;
  std::mutex hooks_mutex_;
  NativeWindowSurfaces surfaces_;
  output_presenter::SurfacePresenterFactory factory_;
};

// The process-wide sessions over `native_presentation()` and its presenter slot.
NativePresentSessions& native_present_sessions();

struct NativeFrameClearRequest {
  std::uint64_t expected_session = 0;
  std::uint64_t expected_epoch = 0;
  std::uint64_t expected_handoff_nonce = 0;
  bool drain_before_clear = false;
};

// The clear's answer: cleared or not, and the epoch current afterwards.
struct NativeFrameClear {
  bool cleared = false;
  std::uint64_t epoch = 0;

  friend bool operator==(const NativeFrameClear&, const NativeFrameClear&) = default;
};

// `clear_native_frame_task`: none when the expected identity is not (or no longer) the
// installed one. With a drain, waits (at most `drain_timeout`) until the epoch's frames and
// viewports have left the mailbox and the presenter is quiet, keeps a drain proof when
// counting is on, and advances the epoch only when the identity is unchanged.
std::expected<std::optional<NativeFrameClear>, std::string> clear_native_frame_task(
    NativePresentation& presentation, NativeEditorPresenterSlot& slot,
    const NativeFrameClearRequest& request,
    std::chrono::steady_clock::duration drain_timeout = kClearDrainTimeout);

// The answers' JSON texts.
std::string native_frame_clear_json(const std::optional<NativeFrameClear>& clear);
std::string native_present_health_json(const NativePresentHealth& health);

// Registers `set_native_present_enabled`, `clear_pending_native_frame` and
// `get_native_present_health`.
void register_native_present_session_commands(shell::Dispatcher& dispatcher,
                                              NativePresentSessions& sessions);

}  // namespace quorvane::native_present
