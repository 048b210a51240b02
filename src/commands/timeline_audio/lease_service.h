#pragma once
// reserve_timeline_audio_playback_source_lease: the dispatcher's inline command that reserves
// a playback-source lease of the process's timeline audio preparation state and answers its
// id, or the reservation's error text.
#include <memory>

#include "audio/timeline_playback/preparation_state.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::timeline_audio {

void install_timeline_audio_lease_service(
    shell::InlineServices& services,
    std::shared_ptr<quorvane::audio::timeline_playback::TimelineAudioPreparationState> state =
        quorvane::audio::timeline_playback::managed_timeline_audio_preparation_state());

}  // namespace quorvane::commands::timeline_audio
