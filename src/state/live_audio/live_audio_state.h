#pragma once
// The one live-audio session of the process (`LiveAudioState`, a managed state object):
// the running capture thread, the shared block it fills, the command channel that steers
// it, and one revision gate for each family of steering requests.
//
// Locks, in this order only: the lifecycle lock (taken by start and stop alone, held across
// the start-up wait and the joins), then the session lock (short bookkeeping and sends),
// then the inner locks of the shared block. The capture thread never takes the first two.
// A poisoned lock ends the command with an error naming it ("live-audio lifecycle lock",
// "live-audio session lock").

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "audio/capture/live_capture_shared.h"
#include "base/poisonable.h"
#include "project/live_audio.h"
#include "state/live_audio/revision_gate.h"

namespace quorvane::state::live_audio {

inline constexpr std::string_view kSessionLockName = "live-audio session lock";
inline constexpr std::string_view kLifecycleLockName = "live-audio lifecycle lock";
inline constexpr std::string_view kCaptureThreadName = "live-audio-capture";
inline constexpr std::chrono::seconds kCaptureStartupTimeout{5};

inline constexpr std::string_view kSelectInputsText = "Select between 1 and 8 audio inputs";
inline constexpr std::string_view kInvalidInputText = "Invalid or duplicate audio input";
inline constexpr std::string_view kTooManyInputsText = "Too many audio inputs";
inline constexpr std::string_view kStartTimeoutText = "audio capture did not start in time";
inline constexpr std::string_view kSpawnFailedPrefix = "could not spawn audio capture thread: ";
inline constexpr size_t kMaxLiveInputs = 8;

// A running session. Destroying it releases it: the stop request is raised, the capture
// thread is joined (its failure dropped), then the shared block and the channel go.
struct LiveAudioSession {
  audio::capture::LiveCaptureCommandSender control;
  std::shared_ptr<audio::capture::LiveCaptureShared> shared;
  std::optional<std::thread> capture_thread;
  RevisionGate tempo_grid_gate;  // its token is also the one a stop compares
  RevisionGate beat_controls_gate;
  RevisionGate input_levels_gate;
  RevisionGate file_transport_gate;

  LiveAudioSession() = default;
  LiveAudioSession(LiveAudioSession&&) noexcept = default;
  LiveAudioSession& operator=(LiveAudioSession&&) = delete;
  ~LiveAudioSession();
};

class LiveAudioState {
public:
  using SessionSlot = base::Poisonable<std::optional<LiveAudioSession>>;
  using SessionGuard = SessionSlot::Guard;
  using LifecycleGuard = base::Poisonable<std::monostate>::Guard;

  // The locks; poisoned ones throw std::logic_error with the lock's name.
  LifecycleGuard lock_lifecycle();
  SessionGuard lock_session();

private:
  SessionSlot session_;
  base::Poisonable<std::monostate> lifecycle_;
};

// The process's instance (registered at start-up; never destroyed, since a capture thread
// left to end by itself may still hold its shared block at exit).
std::shared_ptr<LiveAudioState> managed_live_audio_state();

// Under the session lock: raises the present session's stop request and moves it out. The
// caller destroys it (the release) outside the session lock, under the lifecycle lock.
std::optional<LiveAudioSession> take_live_audio_session(LiveAudioState::SessionGuard& session);

// The body of the capture thread (by default `audio::capture::run_live_audio_capture`).
using LiveCaptureBody = std::function<void(audio::capture::LiveCaptureConfig)>;

struct LiveAudioStartRequest {
  std::vector<project::LiveInput> inputs;
  std::vector<project::FileInput> files;
  std::string session_token;  // not empty (the command checks)
  bool tempo_grid_enabled = false;
  project::LiveBeatControls controls;
  std::filesystem::path beat_model_path;
  std::function<void(const audio::capture::LiveAudioUpdate&)> frame_sink;
};

// The inputs and files of a start: 1 to 8 inputs with distinct non-empty device ids and ids
// and gains from 0 to 1, valid files, at most 8 of both together.
std::expected<void, std::string> validate_live_audio_request(
    const std::vector<project::LiveInput>& inputs, const std::vector<project::FileInput>& files);

// Replaces any running session by a new one: the old one is released first, then the
// request is checked, the capture thread started and its start-up report awaited (up to
// `startup_timeout`). Every failure leaves no session.
std::expected<void, std::string> start_live_audio_session(
    LiveAudioState& state, LiveAudioStartRequest request, const LiveCaptureBody& body,
    std::chrono::milliseconds startup_timeout = kCaptureStartupTimeout);

// Stops the running session when `token` is absent or is the session's; waits for its
// capture thread to end.
void stop_live_audio_session(LiveAudioState& state, const std::optional<std::string>& token);

// What the live render pump follows of the running session: its token and shared block.
struct LiveAudioCaptureHandle {
  std::string token;
  std::shared_ptr<audio::capture::LiveCaptureShared> shared;
};
std::optional<LiveAudioCaptureHandle> live_audio_capture_handle(LiveAudioState& state);

}  // namespace quorvane::state::live_audio
