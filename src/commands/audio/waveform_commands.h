#pragma once
// `get_audio_waveform` {path}: the waveform peaks of an audio source
// ({durationSecs, rateHz, peaks}). The source is probed first (sources longer than four
// hours are refused before anything is decoded), decoded once into the timeline audio cache
// and its peaks computed from the cached WAV, each step on the blocking pool.

#include <memory>

#include "audio/timeline_playback/preparation_state.h"
#include "shell/dispatcher.h"
#include "video/sidecar.h"

namespace quorvane::commands::audio {

inline constexpr double kMaxWaveformSourceSecs = 14'400.0;

void register_audio_waveform_commands(
    shell::Dispatcher& dispatcher,
    std::shared_ptr<quorvane::audio::timeline_playback::TimelineAudioPreparationState> state =
        quorvane::audio::timeline_playback::managed_timeline_audio_preparation_state(),
    quorvane::video::SidecarLocations sidecars = quorvane::video::default_sidecar_locations());

}  // namespace quorvane::commands::audio
