/*
 * Passes two commands straight to the analysis store. Each handler holds its own share of `store`,
 * so the store stays alive while the dispatcher keeps the handlers.
 */
#include "commands/audio/analysis_store_commands.h"

#include <string>
#include <utility>

namespace quorvane::commands::audio {

namespace store_ops = state::audio_analysis;

void register_audio_analysis_store_commands(
    shell::Dispatcher& dispatcher, std::shared_ptr<store_ops::AudioAnalysisStore> store) {
  (void)dispatcher.register_command(
      "cancel_audio_analysis", [store](shell::CommandCall& call) -> shell::CommandResult {
        auto path = call.text("path");
        if (!path) return std::unexpected(std::move(path.error()));
        // The answer is null whatever this finds, so a caller cannot tell whether an analysis was
        // running.
        store_ops::cancel_audio_analyses_of_path(*store, *path);
        return shell::Answer::null();
      });
  (void)dispatcher.register_command(
      "clear_audio_analyses", [store](shell::CommandCall&) -> shell::CommandResult {
        store_ops::clear_audio_analysis_store(*store);
        return shell::Answer::null();
      });
}

}  // namespace quorvane::commands::audio
