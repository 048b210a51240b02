/*
 * Serves one page command: four arguments are read in a fixed order, bundled into a settle request
 * and handed to the live module together with the calling window's label. The registered handler
 * keeps its own share of the pump state and its own copy of the resolver, so both remain usable
 * after registration has returned. The product variant plugs in the process-wide state and a
 * resolver that asks for the managed output on each call.
 */
#include "commands/live_render_pump_settle_command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "realtime_output/lifecycle_acks.h"
#include "realtime_output/native_scheduling.h"
#include "shell/control_input_commands.h"

namespace quorvane::commands {

void register_live_render_pump_settle_command(
    shell::Dispatcher& dispatcher, std::shared_ptr<shell::LiveRenderPumpRuntimeState> state,
    live::ResolveCanvasOutputCandidate resolve) {
  (void)dispatcher.register_command(
      "settle_live_render_pump_presentation",
      [state = std::move(state), resolve = std::move(resolve)](
          shell::CommandCall& call) -> shell::CommandResult {
        auto run_id = call.arg<std::uint64_t>("runId");
        if (!run_id) return std::unexpected(std::move(run_id.error()));
        auto sequence = call.arg<std::uint64_t>("sequence");
        if (!sequence) return std::unexpected(std::move(sequence.error()));
        auto disposition = call.arg<live::PresentationDisposition>("disposition");
        if (!disposition) return std::unexpected(std::move(disposition.error()));
        auto candidate = call.optional_arg<std::string>("realtimeOutputCandidate");
        if (!candidate) return std::unexpected(std::move(candidate.error()));
        live::PresentationSettleRequest request{*run_id, *sequence, *disposition,
                                                std::move(*candidate)};
        auto settled = live::settle_live_render_pump_presentation(*state, call.window_label(),
                                                                  request, resolve);
        // Two layers are unwrapped: a missing outer value fails the command, while an empty inner
        // one is a successful call with nothing to report, answered as JSON null.
        if (!settled) return std::unexpected(std::move(settled.error()));
        if (!*settled) return shell::Answer::from_json_text("null");
        return shell::Answer::from_json_text(live::write_presentation_settlement(**settled));
      });
}

void register_product_live_render_pump_settle_command(shell::Dispatcher& dispatcher) {
  register_live_render_pump_settle_command(
      dispatcher, shell::shell_lifecycle().live_render_pump,
      [](std::string_view candidate, bool accepted) {
        // Held in a local so that the raw pointer passed on the next line stays backed by an owner
        // during the call.
        auto output = realtime_output::managed_realtime_output_state();
        return realtime_output::resolve_realtime_output_frame(output.get(), candidate, accepted);
      });
}

}  // namespace quorvane::commands
