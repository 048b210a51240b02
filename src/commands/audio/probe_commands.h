#pragma once
// `probe_audio_source` {path}: what an audio file is, as ffprobe reports it
// ({durationSecs, codec, sampleRate, channels, filename, genre}). ffprobe runs on the
// blocking pool; its errors are answered unchanged, "bundled ffprobe not found" when no
// location for it can be formed.

#include "shell/dispatcher.h"
#include "video/sidecar.h"

namespace quorvane::commands::audio {

void register_audio_probe_commands(
    shell::Dispatcher& dispatcher,
    quorvane::video::SidecarLocations sidecars = quorvane::video::default_sidecar_locations());

}  // namespace quorvane::commands::audio
