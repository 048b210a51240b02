/*
 * Starts, steers, watches and stops the live audio session that `LiveAudioState` holds. Starting,
 * stopping and the monitor switch are answered from the blocking pool; the rest answer in their
 * handlers. Steering messages carry a session token and a revision, pass one of the session's
 * gates, and then go to the capture thread through `control` or, for the tempo grid, straight into
 * the shared state. Frames, errors and counters come back through that shared state. Handlers
 * reach the session through `lock_session` and keep its guard while they use it.
 */
#include "commands/audio/live_audio_commands.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/beat_tracking/beat_model.h"
#include "records/event_payloads.h"
#include "shell/blocking_pool.h"
#include "shell/strict_args.h"
#include "state/live_audio/live_audio_status.h"

namespace quorvane::commands::audio {

namespace {

namespace capture = quorvane::audio::capture;
namespace la = state::live_audio;
using Services = std::shared_ptr<const LiveAudioServices>;

// Counts from just before the send, and the session can stay locked for as long.
constexpr std::chrono::seconds kMonitorReplyTimeout{5};

shell::CommandResult fail(std::string_view text) { return std::unexpected(std::string(text)); }
shell::CommandResult answer_bool(bool value) {
  return shell::Answer::from_json_text(value ? "true" : "false");
}

bool names_regular_file(const std::filesystem::path& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

// The sink owns a share of `events`, as it outlives this call inside the start request. Without
// events it still exists and drops each update.
std::function<void(const capture::LiveAudioUpdate&)> frame_sink(
    std::shared_ptr<shell::ShellFramework> events) {
  return [events = std::move(events)](const capture::LiveAudioUpdate& update) {
    if (events) {
      (void)events->emit(records::live_audio_frame_event_name,
                         records::write_live_audio_frame_response(update), "");
    }
  };
}

// Stops at the first bad argument in the order read and fills the request only when all five are
// good. `beat_model_path` and `frame_sink` are left for `start`.
std::expected<la::LiveAudioStartRequest, std::string> read_start(shell::CommandCall& call) {
  la::LiveAudioStartRequest request;
  auto inputs = call.arg<std::vector<project::LiveInput>>("inputs");
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  auto files = call.arg<std::vector<project::FileInput>>("files");
  if (!files) return std::unexpected(std::move(files.error()));
  auto token = call.text("sessionToken");
  if (!token) return std::unexpected(std::move(token.error()));
  auto grid = call.boolean("tempoGridEnabled");
  if (!grid) return std::unexpected(std::move(grid.error()));
  auto controls = shell::read_strict_arg<project::LiveBeatControls>(call, "controls");
  if (!controls) return std::unexpected(std::move(controls.error()));
  request.inputs = std::move(*inputs);
  request.files = std::move(*files);
  request.session_token = std::move(*token);
  request.tempo_grid_enabled = *grid;
  request.controls = std::move(*controls);
  return request;
}

shell::CommandResult start(const LiveAudioServices& services, la::LiveAudioStartRequest request) {
  auto folder = quorvane::audio::beat_tracking::beat_model_dir(services.sidecars);
  if (!folder) return fail(folder.error());
  request.beat_model_path = *folder / kLiveBeatModelFileName;
  // A missing model fails here, before a session is started. This also comes ahead of the token
  // check, so with both wrong the model's text is answered.
  if (!names_regular_file(request.beat_model_path)) return fail(kLiveBeatModelMissing);
  request.frame_sink = frame_sink(services.events);
  if (request.session_token.empty()) return fail(kEmptySessionToken);
  auto started = la::start_live_audio_session(*services.state, std::move(request),
                                              services.capture);
  if (!started) return std::unexpected(std::move(started.error()));
  return shell::Answer::null();
}

// 0 and 1 both pass; 1.01, -0.1 and NaN do not.
bool gain_in_range(float gain) { return std::isfinite(gain) && gain >= 0.0f && gain <= 1.0f; }

// The gated send of one steering message: false when not admitted, `gone` when the capture
// thread has dropped its end.
shell::CommandResult gated_send(la::LiveAudioState& state, la::RevisionGate la::LiveAudioSession::*gate,
                                const std::string& token, uint64_t revision,
                                capture::LiveCaptureCommand command, std::string_view gone) {
  // The guard is held from `admit` to `send`: the session cannot be swapped in between, and
  // messages are sent in the order they were admitted.
  auto session = state.lock_session();
  // No session and a refused revision both answer false and not an error, so the caller can tell a
  // late message from a failed one.
  if (!session->has_value() || !((**session).*gate).admit(token, revision)) {
    return answer_bool(false);
  }
  if (!(*session)->control.send(std::move(command))) return fail(gone);
  return answer_bool(true);
}

struct GatedArguments {
  std::string token;
  uint64_t revision = 0;
};
// The four steering handlers call this before they read their own arguments, so a bad token or
// revision is the error reported first.
std::expected<GatedArguments, std::string> read_gated(shell::CommandCall& call) {
  auto token = call.text("sessionToken");
  if (!token) return std::unexpected(std::move(token.error()));
  auto revision = call.u64("revision");
  if (!revision) return std::unexpected(std::move(revision.error()));
  return GatedArguments{std::move(*token), *revision};
}

shell::CommandResult set_input_levels(la::LiveAudioState& state, shell::CommandCall& call) {
  auto gated = read_gated(call);
  if (!gated) return std::unexpected(std::move(gated.error()));
  auto levels = call.arg<std::vector<project::InputLevel>>("levels");
  if (!levels) return std::unexpected(std::move(levels.error()));
  // One bad gain refuses the whole list, and this happens before the gate is asked, so a refused
  // list does not touch the gate. A list of exactly `kMaxLiveInputs` levels, or an empty one,
  // passes the size check.
  if (levels->size() > la::kMaxLiveInputs) return fail(kInvalidInputLevels);
  for (const auto& level : *levels) {
    if (!gain_in_range(level.gain)) return fail(kInvalidInputLevels);
  }
  return gated_send(state, &la::LiveAudioSession::input_levels_gate, gated->token,
                    gated->revision, capture::SetInputLevels{std::move(*levels)}, kCaptureStopped);
}

shell::CommandResult set_file_transport(la::LiveAudioState& state, shell::CommandCall& call) {
  auto gated = read_gated(call);
  if (!gated) return std::unexpected(std::move(gated.error()));
  auto time = call.arg<double>("timeSecs");
  if (!time) return std::unexpected(std::move(time.error()));
  auto playing = call.boolean("playing");
  if (!playing) return std::unexpected(std::move(playing.error()));
  auto session = state.lock_session();
  if (!session->has_value() || !(*session)->file_transport_gate.admit(gated->token, gated->revision)) {
    return answer_bool(false);
  }
  // The gate comes first here, so a message it turns away answers false even when its time is bad.
  // An admitted one may give 0 but not -0.5, infinity or NaN.
  if (!std::isfinite(*time) || *time < 0.0) return fail(kInvalidTransportTime);
  if (!(*session)->control.send(capture::SetFileTransport{*playing, *time})) {
    return fail(kCaptureStopped);
  }
  return answer_bool(true);
}

shell::CommandResult set_tempo_grid(la::LiveAudioState& state, shell::CommandCall& call) {
  auto gated = read_gated(call);
  if (!gated) return std::unexpected(std::move(gated.error()));
  auto enabled = call.boolean("enabled");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  auto session = state.lock_session();
  if (!session->has_value() || !(*session)->tempo_grid_gate.admit(gated->token, gated->revision)) {
    return answer_bool(false);
  }
  capture::LiveCaptureShared& shared = *(*session)->shared;
  // `exchange` gives the old value, so only a change from off to on is counted: starting from off,
  // the calls on, on, off, on add 2.
  const bool previous = shared.tempo_grid_enabled.exchange(*enabled);
  if (*enabled && !previous) capture::count_guarded(shared, capture::LiveCounter::tempoGridEnablements);
  return answer_bool(true);
}

shell::CommandResult set_beat_controls(la::LiveAudioState& state, shell::CommandCall& call) {
  auto gated = read_gated(call);
  if (!gated) return std::unexpected(std::move(gated.error()));
  auto controls = shell::read_strict_arg<project::LiveBeatControls>(call, "controls");
  if (!controls) return std::unexpected(std::move(controls.error()));
  return gated_send(state, &la::LiveAudioSession::beat_controls_gate, gated->token,
                    gated->revision, capture::SetBeatControls{std::move(*controls)},
                    kCaptureNotRunning);
}

// Sends the switch and waits for the capture thread's own report. Until that comes or the time
// runs out, other commands that need the session wait on its lock. Without a session there is
// nothing to switch and the answer is null.
shell::CommandResult set_monitor_playback(la::LiveAudioState& state, bool enabled) {
  auto session = state.lock_session();  // held across the wait
  if (!session->has_value()) return shell::Answer::null();
  capture::SetMonitorPlayback command{.enabled = enabled};
  // Taken before the command is moved into `send`, as the promise goes with it.
  auto reply = command.reply.get_future();
  const auto sent_at = std::chrono::steady_clock::now();
  if (!(*session)->control.send(std::move(command))) return fail(kCaptureNotRunning);
  // After a timeout the promise may still be kept later; its result is then not read, and the
  // switch may still take effect.
  if (reply.wait_until(sent_at + kMonitorReplyTimeout) != std::future_status::ready) {
    return fail(kMonitorNoResponse);
  }
  capture::CaptureReport outcome;
  try {
    // A promise destroyed unkept makes the future ready, so that case arrives here as an exception
    // and not as a timeout.
    outcome = reply.get();
  } catch (const std::future_error&) {
    return fail(kMonitorNoResponse);  // dropped unanswered
  }
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return shell::Answer::null();
}

shell::CommandResult live_audio_frame(la::LiveAudioState& state) {
  records::LiveAudioFrameResponse answer;
  auto session = state.lock_session();
  if (session->has_value()) {
    capture::LiveCaptureShared& shared = *(*session)->shared;
    // The frame is copied and stays in place, so two polls with no new frame between them give the
    // same one.
    if (auto frame = shared.latest_frame.lock(capture::kLatestFrameLockName)) answer.frame = **frame;
    if (auto error = shared.session_error.lock(capture::kSessionErrorLockName)) {
      // The error is taken out as it is read: the first poll after a failure carries it and the
      // next does not, unless a new one was stored.
      answer.error = std::exchange(**error, std::nullopt);
    }
  }
  return shell::Answer::from_json_text(records::write_live_audio_frame_response(answer));
}

la::LiveAudioStatus running_status(la::LiveAudioSession& session) {
  auto status = la::complete_live_audio_status(*session.shared,
                                               la::snapshot_live_audio_status(*session.shared));
  // The calls above see only the shared state and not the session, so the token is filled in from
  // one of the session's gates.
  status.sessionToken = session.tempo_grid_gate.session_token;
  return status;
}

shell::CommandResult status_answer(const la::LiveAudioStatus& status) {
  return shell::Answer::from_json_text(la::serialize_live_audio_status(status));
}

shell::CommandResult performance_snapshot(la::LiveAudioState& state) {
  auto session = state.lock_session();
  if (!session->has_value()) return status_answer({});
  return status_answer(running_status(**session));
}

shell::CommandResult configure_performance(la::LiveAudioState& state, bool enabled) {
  auto session = state.lock_session();
  if (!session->has_value()) return status_answer({});
  capture::LiveCaptureShared& shared = *(*session)->shared;
  // Runs for both values. Switching off then answers with the counters as they stand; switching on
  // zeroes them, even if counting was on already, so each such call begins a new measurement.
  capture::quiesce_live_performance(shared);
  if (!enabled) return status_answer(running_status(**session));
  shared.counters.zero();
  auto status = running_status(**session);
  // The status is taken before counting is turned on, so it shows the zeroed counters and the flag
  // is set in it by hand.
  status.performanceEnabled = true;
  shared.performance_enabled.store(true);
  return status_answer(status);
}

using Handler = shell::CommandResult (*)(la::LiveAudioState&, shell::CommandCall&);

}  // namespace

void register_live_audio_commands(shell::Dispatcher& dispatcher, LiveAudioServices services) {
  auto shared = std::make_shared<const LiveAudioServices>(std::move(services));
  auto state = shared->state;
  (void)dispatcher.register_deferred(
      "start_live_audio", [shared](shell::CommandCall& call, shell::Resolver resolver) {
        auto request = read_start(call);
        if (!request) return (void)resolver.resolve(std::unexpected(std::move(request.error())));
        shell::answer_from_blocking_pool(std::move(resolver),
                                         [shared, request = std::move(*request)]() mutable {
                                           return start(*shared, std::move(request));
                                         });
      });
  (void)dispatcher.register_deferred(
      "stop_live_audio", [state](shell::CommandCall& call, shell::Resolver resolver) {
        auto token = call.optional_text("sessionToken");
        if (!token) return (void)resolver.resolve(std::unexpected(std::move(token.error())));
        shell::answer_from_blocking_pool(std::move(resolver),
                                         [state, token = std::move(*token)]() -> shell::CommandResult {
                                           la::stop_live_audio_session(*state, token);
                                           return shell::Answer::null();
                                         });
      });
  (void)dispatcher.register_deferred(
      "set_live_audio_monitor_playback", [state](shell::CommandCall& call, shell::Resolver resolver) {
        auto enabled = call.boolean("enabled");
        if (!enabled) return (void)resolver.resolve(std::unexpected(std::move(enabled.error())));
        // Runs on the pool because the wait for the reply can last the full five seconds.
        shell::answer_from_blocking_pool(std::move(resolver), [state, enabled = *enabled] {
          return set_monitor_playback(*state, enabled);
        });
      });
  const std::pair<std::string_view, Handler> steering[] = {
      {"set_live_audio_input_levels", set_input_levels},
      {"set_live_audio_file_transport", set_file_transport},
      {"set_live_audio_tempo_grid_enabled", set_tempo_grid},
      {"set_live_audio_beat_controls", set_beat_controls},
  };
  // Each lambda copies the function pointer, so the local table may go away once the loop is done.
  for (const auto& [name, handler] : steering) {
    (void)dispatcher.register_command(
        name, [state, handler](shell::CommandCall& call) { return handler(*state, call); });
  }
  (void)dispatcher.register_command(
      "get_live_audio_frame", [state](shell::CommandCall&) { return live_audio_frame(*state); });
  (void)dispatcher.register_command(
      "get_live_audio_performance_snapshot",
      [state](shell::CommandCall&) { return performance_snapshot(*state); });
  (void)dispatcher.register_command(
      "configure_live_audio_performance", [state](shell::CommandCall& call) -> shell::CommandResult {
        auto enabled = call.boolean("enabled");
        if (!enabled) return std::unexpected(std::move(enabled.error()));
        return configure_performance(*state, *enabled);
      });
}

}  // namespace quorvane::commands::audio
