/*
 * Answers `probe_audio_source` in two stages: the handler checks the argument, then a pool task
 * finds ffprobe, runs it on the file and turns the result into JSON text.
 */
#include "commands/audio/probe_commands.h"

#include <memory>
#include <string>

#include "audio/decode/probe.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::audio {

void register_audio_probe_commands(shell::Dispatcher& dispatcher,
                                   quorvane::video::SidecarLocations sidecars) {
  // Shared because each pool task may outlive the handler call that queued it and needs the
  // locations until it ends.
  auto locations = std::make_shared<const quorvane::video::SidecarLocations>(std::move(sidecars));
  (void)dispatcher.register_deferred(
      "probe_audio_source", [locations](shell::CommandCall& call, shell::Resolver resolver) {
        // A bad argument is answered at once, without queueing a task.
        auto path = call.text("path");
        if (!path) return (void)resolver.resolve(std::unexpected(std::move(path.error())));
        // A failure of the task itself is answered with its description alone.
        shell::answer_from_blocking_pool(
            std::move(resolver), [locations, path = std::move(*path)]() -> shell::CommandResult {
              // Looked up on each call, so a missing ffprobe fails the probe and not the
              // registration.
              auto ffprobe = quorvane::video::resolve_sidecar_path(
                  *locations, quorvane::video::kFfprobeFileName);
              if (!ffprobe) return std::unexpected(std::string("bundled ffprobe not found"));
              auto probe = quorvane::audio::decode::probe_audio_file(ffprobe->string(), path);
              if (!probe) return std::unexpected(std::move(probe.error()));
              return shell::Answer::from_json_text(
                  quorvane::audio::decode::audio_source_probe_json(*probe));
            });
      });
}

}  // namespace quorvane::commands::audio
