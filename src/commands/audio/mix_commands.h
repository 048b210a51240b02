#pragma once
// `prepare_audio_mix` {inputs}: the project's audio file inputs mixed into one prepared WAV
// ({path, leaseId: null}). The same inputs over unchanged files are answered from the mix
// cache without rendering; otherwise the mix is rendered on the blocking pool, decoding each
// input once into the timeline audio cache. The mix cache keeps the current mix and at most
// three others within 2 GiB.

#include <memory>

#include "audio/timeline_playback/preparation_state.h"
#include "shell/dispatcher.h"
#include "video/sidecar.h"

namespace quorvane::commands::audio {

void register_audio_mix_commands(
    shell::Dispatcher& dispatcher,
    std::shared_ptr<quorvane::audio::timeline_playback::TimelineAudioPreparationState> state =
        quorvane::audio::timeline_playback::managed_timeline_audio_preparation_state(),
    quorvane::video::SidecarLocations sidecars = quorvane::video::default_sidecar_locations());

}  // namespace quorvane::commands::audio
