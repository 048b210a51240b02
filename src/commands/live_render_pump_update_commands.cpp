/*
 * Registers three commands that share one pump state and one pattern: read the arguments in order,
 * stop at the first error, call the operation with the window label and turn its yes or no into
 * JSON text. The two update commands leave the whole decision to the live module. Finalisation
 * checks the window here before it reaches the shell's runtime state.
 */
#include "commands/live_render_pump_update_commands.h"

#include <utility>
#include <vector>

#include "commands/live_render_pump_commands.h"
#include "live/live_parameters.h"
#include "shell/control_input_commands.h"

namespace quorvane::commands {
namespace {

// Keeps refusal and failure apart: a false flag is still a successful answer, and only the error
// side makes the command fail.
shell::CommandResult answer_flag(std::expected<bool, std::string> flag) {
  if (!flag) return std::unexpected(std::move(flag.error()));
  return shell::Answer::from_json_text(*flag ? "true" : "false");
}

}  // namespace

std::expected<bool, std::string> finalize_live_render_pump_presentation(
    shell::LiveRenderPumpRuntimeState& state, std::string_view window_label, std::uint64_t run_id,
    const shell::DiscardCanvasOutputFrames& discard) {
  // Must come before the state call: a call from another window then gets the error and leaves the
  // run untouched.
  if (auto main = require_live_pump_main_window(window_label); !main) {
    return std::unexpected(std::move(main.error()));
  }
  // Outcomes other than `finalized` collapse into false, so the page cannot tell from the answer
  // why a run stayed open.
  return shell::finalize_live_pump_run(state, run_id, discard) ==
         shell::LivePumpFinalization::finalized;
}

// The state is copied into each of the three handlers, which keeps it alive as long as one of them
// exists; `discard` is moved into the last, the one handler that uses it.
void register_live_render_pump_update_commands(
    shell::Dispatcher& dispatcher, std::shared_ptr<shell::LiveRenderPumpRuntimeState> state,
    shell::DiscardCanvasOutputFrames discard) {
  (void)dispatcher.register_command(
      "update_live_render_pump_audio_overrides",
      [state](shell::CommandCall& call) -> shell::CommandResult {
        auto run_id = call.arg<std::uint64_t>("runId");
        if (!run_id) return std::unexpected(std::move(run_id.error()));
        // The revision is not compared here; it travels with the run id so that the live module
        // can judge the call against the state it holds.
        auto revision = call.arg<std::uint64_t>("revision");
        if (!revision) return std::unexpected(std::move(revision.error()));
        auto overrides = call.arg<std::vector<live::LiveRenderPumpAudioOverrideValue>>("overrides");
        if (!overrides) return std::unexpected(std::move(overrides.error()));
        return answer_flag(live::apply_live_pump_audio_overrides(*state, call.window_label(),
                                                                 *run_id, *revision, *overrides));
      });
  (void)dispatcher.register_command(
      "update_live_render_pump_parameters",
      [state](shell::CommandCall& call) -> shell::CommandResult {
        auto run_id = call.arg<std::uint64_t>("runId");
        if (!run_id) return std::unexpected(std::move(run_id.error()));
        auto revision = call.arg<std::uint64_t>("revision");
        if (!revision) return std::unexpected(std::move(revision.error()));
        auto changes = call.arg<std::vector<live::ContinuousParameterChange>>("changes");
        if (!changes) return std::unexpected(std::move(changes.error()));
        return answer_flag(live::update_live_render_pump_parameters(*state, call.window_label(),
                                                                    *run_id, *revision, *changes));
      });
  (void)dispatcher.register_command(
      "finalize_live_render_pump_presentation",
      [state, discard = std::move(discard)](shell::CommandCall& call) -> shell::CommandResult {
        auto run_id = call.arg<std::uint64_t>("runId");
        if (!run_id) return std::unexpected(std::move(run_id.error()));
        return answer_flag(
            finalize_live_render_pump_presentation(*state, call.window_label(), *run_id, discard));
      });
}

void register_product_live_render_pump_update_commands(shell::Dispatcher& dispatcher) {
  // The discard callable is fetched once, at registration, and the handler keeps that one for its
  // later calls.
  register_live_render_pump_update_commands(
      dispatcher, shell::shell_lifecycle().live_render_pump,
      shell::shell_lifecycle().process_cleanup_services().drop_canvas_output_run_entries);
}

}  // namespace quorvane::commands
