#pragma once
// The live-audio session's commands: `start_live_audio` and `stop_live_audio` (on the
// blocking pool, since they wait for the capture thread), the gated steering commands
// `set_live_audio_input_levels`, `set_live_audio_file_transport`,
// `set_live_audio_tempo_grid_enabled` and `set_live_audio_beat_controls` (false when the
// request belongs to another session or an older revision), `set_live_audio_monitor_playback`
// (which waits for the capture thread's answer), and the read side `get_live_audio_frame`,
// `get_live_audio_performance_snapshot` and `configure_live_audio_performance`.
//
// A start needs the live beat model file "beat-this-small1.onnx" under "models/beat-this"
// in the resource folder; the capture thread's updates reach every web view as the event
// "quorvane:live-audio-frame".

#include <memory>
#include <string_view>

#include "shell/app_exit.h"
#include "shell/dispatcher.h"
#include "state/live_audio/live_audio_state.h"
#include "video/sidecar.h"

namespace quorvane::commands::audio {

inline constexpr std::string_view kLiveBeatModelFileName = "beat-this-small1.onnx";
inline constexpr std::string_view kLiveBeatModelMissing = "Live beat model is missing";
inline constexpr std::string_view kEmptySessionToken = "live audio session token must not be empty";
inline constexpr std::string_view kInvalidInputLevels = "Invalid input levels";
inline constexpr std::string_view kInvalidTransportTime = "Invalid audio transport time";
inline constexpr std::string_view kCaptureStopped = "audio capture has stopped";
inline constexpr std::string_view kCaptureNotRunning = "audio capture session is not running";
inline constexpr std::string_view kMonitorNoResponse =
    "audio monitor playback did not respond in time";

struct LiveAudioServices {
  std::shared_ptr<state::live_audio::LiveAudioState> state =
      state::live_audio::managed_live_audio_state();
  std::shared_ptr<shell::ShellFramework> events;  // none: updates go nowhere
  quorvane::video::SidecarLocations sidecars = quorvane::video::default_sidecar_locations();
  state::live_audio::LiveCaptureBody capture = quorvane::audio::capture::run_live_audio_capture;
};

void register_live_audio_commands(shell::Dispatcher& dispatcher, LiveAudioServices services);

}  // namespace quorvane::commands::audio
