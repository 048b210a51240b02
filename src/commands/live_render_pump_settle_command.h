// `settle_live_render_pump_presentation`: the page's acknowledgement of a live frame it
// received. Reads `runId`, `sequence`, `disposition` ("presented" or "dropped", or an object
// with that single key and a null value; anything else is refused before anything changes) and
// an optional `realtimeOutputCandidate`, and answers
// the settlement or null. Only the main window settles.
#pragma once

#include <memory>

#include "live/live_settlement.h"
#include "shell/dispatcher.h"
#include "shell/live_pump_runtime.h"

namespace quorvane::commands {

void register_live_render_pump_settle_command(
    shell::Dispatcher& dispatcher, std::shared_ptr<shell::LiveRenderPumpRuntimeState> state,
    live::ResolveCanvasOutputCandidate resolve);

// The process's runtime state, resolving candidates at the managed Canvas Output.
void register_product_live_render_pump_settle_command(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands
