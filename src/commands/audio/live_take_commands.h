#pragma once
// Live takes: `start_live_audio_take_recording` {startTimelineSec} opens a take in the
// running session (a take already recording is discarded), `finish_live_audio_take_recording`
// writes it as a 16-bit mono WAV file "recorded-take-<ms since the epoch>.wav" in the folder
// "live-takes" of the application-data folder and answers where, and
// `cancel_live_audio_take_recording` throws it away. A finish ends the take whether or not
// its file can be written: a failure answers why, leaves no file behind and frees the take.
// `cancel_live_audio_take_recording` {path} instead removes a take file that finish wrote and
// the page does not use (its live session ended or its project closed while it was written):
// only a take's own file in the takes folder, and never the take being recorded now.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/dispatcher.h"
#include "state/live_audio/live_audio_state.h"

namespace quorvane::commands::audio {

inline constexpr std::string_view kLiveTakesFolder = "live-takes";
inline constexpr std::string_view kNotMonitoring = "live audio is not monitoring";
inline constexpr std::string_view kInvalidTakeStart = "invalid take recording timeline start";
inline constexpr std::string_view kTakeLockPoisoned = "audio take recorder lock poisoned";
inline constexpr std::string_view kInvalidTakePath = "not a live take file";

struct LiveTakeServices {
  std::shared_ptr<state::live_audio::LiveAudioState> state =
      state::live_audio::managed_live_audio_state();
  // The application-data folder (not created); the resolver's error text on failure.
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;  // empty: XDG
};

void register_live_take_commands(shell::Dispatcher& dispatcher, LiveTakeServices services = {});

}  // namespace quorvane::commands::audio
