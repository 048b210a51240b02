// The page's steering of a prepared live run: `update_live_render_pump_audio_overrides`
// replaces the audio overrides of the current run, `update_live_render_pump_parameters` pushes
// continuous parameter changes into the layer stack the run renders, and
// `finalize_live_render_pump_presentation` closes the presentation of a run that has ended.
// They take their arguments first and then answer only the main window; `true`, or `false`
// when the run is not (or no longer) the one the call is for.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"
#include "shell/live_pump_runtime.h"

namespace quorvane::commands {

// The finalisation of run `run_id`: true when it is finalised now or was among the newest
// finalised runs, false while it is unknown, not settled or its presentation ended in error
// (that error is reported again on every later attempt and the run stays open). A finalised
// run's staged Canvas Output frames go through `discard`.
std::expected<bool, std::string> finalize_live_render_pump_presentation(
    shell::LiveRenderPumpRuntimeState& state, std::string_view window_label, std::uint64_t run_id,
    const shell::DiscardCanvasOutputFrames& discard);

void register_live_render_pump_update_commands(
    shell::Dispatcher& dispatcher, std::shared_ptr<shell::LiveRenderPumpRuntimeState> state,
    shell::DiscardCanvasOutputFrames discard);

// The process's runtime state, discarding at the managed Canvas Output.
void register_product_live_render_pump_update_commands(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands
