// The live render pump's prepare, status and stop commands.
//
// `prepare_live_render_pump` reads its `request` (a member named twice is refused) and runs the
// whole preparation on the blocking pool, where it may wait for superseded runs to let go of
// their presentation. `get_live_render_pump_status` answers the status of the most recently
// registered run, or null. `stop_live_render_pump` stops the current run (or, with `runId`,
// only that run), waits on the blocking pool for every run's completion latch and answers the
// stopped run's status with its terminal frame, or null when no run was stopped. Every one of
// them answers only the main window. `clear_image_state` supersedes, drains and finalises every
// open run before the image goes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/image_state_commands.h"
#include "live/live_prepare.h"
#include "shell/dispatcher.h"
#include "shell/live_pump_runtime.h"

namespace quorvane::commands {

struct LiveRenderPumpCommandServices {
  std::shared_ptr<shell::LiveRenderPumpRuntimeState> state;
  live::LivePrepareServices prepare;
};

// Nothing for the main window; "Live render pump commands require the main window, got
// {label}" for any other.
std::expected<void, std::string> require_live_pump_main_window(std::string_view label);

// The status of the most recently registered run as JSON, or null.
std::string live_render_pump_status_json(shell::LiveRenderPumpRuntimeState& state);
// The same for the window `window_label`, which must be the main window.
std::expected<std::string, std::string> get_live_render_pump_status(
    shell::LiveRenderPumpRuntimeState& state, std::string_view window_label);

// The stop request of `stop_live_render_pump` and its wait; the answer's JSON text ("null"
// when no run was stopped) or the error.
std::expected<std::string, std::string> stop_live_render_pump(
    shell::LiveRenderPumpRuntimeState& state, std::string_view window_label,
    std::optional<std::uint64_t> run_id);

// The process's services: the managed runtime state, the source image, the video sources, the
// shared GPU, the editor's shared-frame ring (never installed in these hosts, so a request
// without a session is not ready), the native presenter's identity and the Canvas Output's
// staged frames.
LiveRenderPumpCommandServices product_live_render_pump_services(image::ImageStateManager& images);

// The source change of `clear_image_state`: every open run is superseded and told to stop;
// once their latches are set, each run's drain outcome is taken (its error fails the command)
// and the run is finalised ("could not finalize source-change Live run {id}" when it cannot be).
LiveRunDrain supersede_live_runs_for_source_change(
    const std::shared_ptr<shell::LiveRenderPumpRuntimeState>& state,
    shell::DiscardCanvasOutputFrames discard);

// Also installs the source change above for `clear_image_state`.
void register_live_render_pump_commands(shell::Dispatcher& dispatcher,
                                        LiveRenderPumpCommandServices services);

}  // namespace quorvane::commands
