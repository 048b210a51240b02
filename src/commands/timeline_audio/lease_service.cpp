/*
 * Installs the callback that reserves a timeline audio lease; the closure shares ownership of the
 * preparation state, so the state lives as long as the callback.
 */
#include "commands/timeline_audio/lease_service.h"

#include <utility>

namespace quorvane::commands::timeline_audio {

void install_timeline_audio_lease_service(
    shell::InlineServices& services,
    std::shared_ptr<quorvane::audio::timeline_playback::TimelineAudioPreparationState> state) {
  services.reserve_timeline_audio_lease = [state = std::move(state)] {
    return quorvane::audio::timeline_playback::reserve_timeline_audio_lease(*state);
  };
}

}  // namespace quorvane::commands::timeline_audio
