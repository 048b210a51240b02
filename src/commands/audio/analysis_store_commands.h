#pragma once
// `cancel_audio_analysis` {path}: stops every running analysis of that source path (its
// text exactly as given; every music category). `clear_audio_analyses`: stops every
// running analysis and forgets every cached result. Both answer null and touch no file.

#include <memory>

#include "shell/dispatcher.h"
#include "state/audio_analysis/audio_analysis_store.h"

namespace quorvane::commands::audio {

void register_audio_analysis_store_commands(
    shell::Dispatcher& dispatcher,
    std::shared_ptr<state::audio_analysis::AudioAnalysisStore> store =
        state::audio_analysis::managed_audio_analysis_store());

}  // namespace quorvane::commands::audio
