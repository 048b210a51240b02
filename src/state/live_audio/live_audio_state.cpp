/*
 * Starts, replaces and stops the one live capture session. Start and stop hold the lifecycle lock
 * throughout, so they run one after the other, while the session lock is taken only briefly to
 * read or swap the session. A new session is installed only after its thread has reported success.
 * A session taken out is stopped and joined by its destructor, which runs here outside the session
 * lock so that live_audio_capture_handle need not wait for the join.
 */
#include "state/live_audio/live_audio_state.h"

#include <pthread.h>

#include <cmath>
#include <future>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "audio/file_mix/file_input.h"

namespace quorvane::state::live_audio {

namespace capture = audio::capture;

namespace {

template <class Guard>
Guard held_or_fail(std::expected<Guard, std::string> guard, std::string_view name) {
  if (!guard) throw std::logic_error(std::string(name));
  return std::move(*guard);
}

// Both ends count: 0.0 and 1.0 pass, while -0.1, 1.01, infinity and NaN do not.
bool gain_in_range(float gain) { return std::isfinite(gain) && gain >= 0.0f && gain <= 1.0f; }

std::string joined_device_ids(const std::vector<project::LiveInput>& inputs) {
  std::string label;
  for (const auto& input : inputs) {
    if (!label.empty()) label += " + ";
    label += input.deviceId;
  }
  return label;
}

std::vector<capture::LiveInputSpec> input_specs(const std::vector<project::LiveInput>& inputs) {
  std::vector<capture::LiveInputSpec> specs;
  specs.reserve(inputs.size());
  for (const auto& input : inputs) {
    specs.push_back({.device_label = input.deviceId,
                     .id = input.level.id,
                     .gain = input.level.gain,
                     .muted = input.level.muted});
  }
  return specs;
}

RevisionGate fresh_gate(const std::string& token) { return {.session_token = token}; }

}  // namespace

LiveAudioSession::~LiveAudioSession() {
  // The stop request has to precede the join, which would otherwise wait for a thread that was
  // never told to end.
  if (shared) capture::request_capture_stop(*shared);
  if (capture_thread && capture_thread->joinable()) capture_thread->join();
}

LiveAudioState::LifecycleGuard LiveAudioState::lock_lifecycle() {
  return held_or_fail(lifecycle_.lock(kLifecycleLockName), kLifecycleLockName);
}

LiveAudioState::SessionGuard LiveAudioState::lock_session() {
  return held_or_fail(session_.lock(kSessionLockName), kSessionLockName);
}

std::shared_ptr<LiveAudioState> managed_live_audio_state() {
  // Allocated and never deleted, so the state outlives static destruction; a session still
  // installed at process exit is not joined by it.
  static auto* state = new std::shared_ptr<LiveAudioState>(std::make_shared<LiveAudioState>());
  return *state;
}

// The caller holds the session lock through the guard and should release it before dropping the
// returned session, since destroying that joins the capture thread.
std::optional<LiveAudioSession> take_live_audio_session(LiveAudioState::SessionGuard& session) {
  if (!session->has_value()) return std::nullopt;
  capture::request_capture_stop(*(*session)->shared);
  std::optional<LiveAudioSession> taken(std::move(**session));
  // Moving out leaves the optional engaged, so it is reset for has_value() to turn false.
  session->reset();
  return taken;
}

std::expected<void, std::string> validate_live_audio_request(
    const std::vector<project::LiveInput>& inputs, const std::vector<project::FileInput>& files) {
  if (inputs.empty() || inputs.size() > kMaxLiveInputs) {
    return std::unexpected(std::string(kSelectInputsText));
  }
  std::set<std::string> device_ids;
  std::set<std::string> ids;
  for (const auto& input : inputs) {
    // insert answers second = false for a value already in the set, which is how repeated device
    // ids and repeated level ids are caught.
    if (input.deviceId.empty() || input.level.id.empty() ||
        !device_ids.insert(input.deviceId).second || !ids.insert(input.level.id).second ||
        !gain_in_range(input.level.gain)) {
      return std::unexpected(std::string(kInvalidInputText));
    }
  }
  if (auto valid = audio::file_mix::validate_audio_inputs(files); !valid) return valid;
  // Devices and files share one limit, so devices that fill it leave no room for a file.
  if (inputs.size() + files.size() > kMaxLiveInputs) {
    return std::unexpected(std::string(kTooManyInputsText));
  }
  return {};
}

std::expected<void, std::string> start_live_audio_session(LiveAudioState& state,
                                                          LiveAudioStartRequest request,
                                                          const LiveCaptureBody& body,
                                                          std::chrono::milliseconds startup_timeout) {
  // Held until return, startup wait included, so a stop called meanwhile waits for the outcome.
  // The previous session ends before the new request is checked, so a rejected request also leaves
  // no session running.
  auto lifecycle = state.lock_lifecycle();
  {
    std::optional<LiveAudioSession> previous = [&] {
      auto session = state.lock_session();
      return take_live_audio_session(session);
    }();
    // `previous` is released here, outside the session lock: its thread is joined.
  }
  if (auto valid = validate_live_audio_request(request.inputs, request.files); !valid) {
    return valid;
  }

  auto shared = std::make_shared<capture::LiveCaptureShared>();
  shared->device_label = joined_device_ids(request.inputs);
  shared->started_at = std::chrono::steady_clock::now();
  shared->tempo_grid_enabled.store(request.tempo_grid_enabled);

  auto [control, commands] = capture::make_live_capture_channel();
  capture::LiveCaptureConfig config;
  // The future has to be taken before config is moved into the thread.
  auto report = config.ready.get_future();
  config.commands = std::move(commands);
  config.inputs = input_specs(request.inputs);
  config.files = std::move(request.files);
  config.beat_model_path = std::move(request.beat_model_path);
  config.controls = request.controls;
  config.shared = shared;
  config.frame_sink = std::move(request.frame_sink);

  std::thread thread;
  // Read before the spawn, so the time spent creating the thread counts against startup_timeout.
  const auto spawned_at = std::chrono::steady_clock::now();
  try {
    thread = std::thread([body, config = std::move(config)]() mutable {
      // The system keeps 15 characters of a thread's name.
      const std::string name(kCaptureThreadName.substr(0, 15));
      ::pthread_setname_np(::pthread_self(), name.c_str());
      try {
        body(std::move(config));
      } catch (...) {
        // A capture thread's failure is dropped; its session sees the thread gone.
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(kSpawnFailedPrefix) + e.code().message());
  }

  // The thread's lambda holds body and config by value, with its own reference to shared, so they
  // stay valid after the detach and this function's return.
  auto timed_out = [&]() -> std::expected<void, std::string> {
    capture::request_capture_stop(*shared);
    thread.detach();  // it ends by itself at its next check
    return std::unexpected(std::string(kStartTimeoutText));
  };
  if (report.wait_until(spawned_at + startup_timeout) != std::future_status::ready) {
    return timed_out();
  }
  capture::CaptureReport outcome;
  // A promise destroyed without a value also makes the future ready, so a body that ends early is
  // answered at once with the timeout text, not after the full wait.
  try {
    outcome = report.get();
  } catch (const std::future_error&) {
    return timed_out();  // the thread ended without a report
  }
  if (!outcome) {
    // Destroying a joinable std::thread terminates the process, so the failed thread is joined
    // before returning.
    thread.join();
    return std::unexpected(std::move(outcome.error()));
  }

  LiveAudioSession session;
  session.control = std::move(control);
  session.shared = std::move(shared);
  session.capture_thread.emplace(std::move(thread));
  session.tempo_grid_gate = fresh_gate(request.session_token);
  session.beat_controls_gate = fresh_gate(request.session_token);
  session.input_levels_gate = fresh_gate(request.session_token);
  session.file_transport_gate = fresh_gate(request.session_token);
  // Should lock_session throw, unwinding destroys the local session, which stops and joins the
  // thread.
  auto slot = state.lock_session();
  slot->emplace(std::move(session));
  return {};
}

void stop_live_audio_session(LiveAudioState& state, const std::optional<std::string>& token) {
  auto lifecycle = state.lock_lifecycle();
  std::optional<LiveAudioSession> taken = [&]() -> std::optional<LiveAudioSession> {
    auto session = state.lock_session();
    if (!session->has_value()) return std::nullopt;
    const std::string& own = (*session)->tempo_grid_gate.session_token;
    // Without a token any session is stopped; with one, only the session started under it, so a
    // late stop meant for a replaced session does nothing.
    if (token && (token->size() != own.size() || *token != own)) return std::nullopt;
    return take_live_audio_session(session);
  }();
  taken.reset();  // the release: its capture thread is joined here
}

std::optional<LiveAudioCaptureHandle> live_audio_capture_handle(LiveAudioState& state) {
  auto session = state.lock_session();
  if (!session->has_value()) return std::nullopt;
  return LiveAudioCaptureHandle{(*session)->tempo_grid_gate.session_token, (*session)->shared};
}

}  // namespace quorvane::state::live_audio
