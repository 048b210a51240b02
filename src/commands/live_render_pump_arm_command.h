// `arm_live_render_pump`: arms the run that `prepare_live_render_pump` registered. It reads
// `runId`, an optional `continuationTimeSeconds` and an optional `captureSessionToken`, and
// runs the arm on the blocking pool, where it waits for the worker's start-up report; it
// answers true or false, or the failure's text. Only the main window arms.
//
// At exit, once the exit handshake let it through, `drain_live_render_pump_for_exit` stops
// and finalises every open run of the process as the window close does and waits, within
// that drain's settle bound, for the runs' workers to leave, so that none of them is still
// rendering while the process tears down what it uses.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "image/image_state.h"
#include "live/live_arm.h"
#include "shell/dispatcher.h"
#include "shell/live_pump_runtime.h"
#include "state/live_audio/live_audio_state.h"

namespace quorvane::commands {

void register_live_render_pump_arm_command(shell::Dispatcher& dispatcher,
                                           std::shared_ptr<shell::LiveRenderPumpRuntimeState> state,
                                           live::LiveArmServices services);

// The armed capture session of the running session of `live_audio`: its token, and readers
// of its stop request, its capture failure and its latest frame; none without a session.
std::function<std::optional<live::ArmedLiveAudioCapture>()> live_audio_arm_source(
    std::shared_ptr<state::live_audio::LiveAudioState> live_audio);

// The process's arm services around `loop`: the process's editor ring, the Canvas Output's
// staged frames of a native run, "live-render-pump-stopped" through the shell's framework,
// the process's live-audio session.
live::LiveArmServices product_live_arm_services(live::LiveFrameLoop loop);

// `arm_live_render_pump` of the product: its runs render each frame over `images` with the
// editor's effect cache, publish it to the editor's ring or the editor canvas's native
// presenter, and report it to the main window.
void register_product_live_render_pump_arm_command(shell::Dispatcher& dispatcher,
                                                   image::ImageStateManager& images);

// True when no worker is left afterwards.
bool drain_live_render_pump_for_exit();

}  // namespace quorvane::commands
