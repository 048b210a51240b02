/*
 * Exposes the relink functions to the page as named commands. A handler reads its arguments from
 * the call one by one, returns the first argument error unchanged, calls the relink function, and
 * wraps the result either as JSON text or as raw bytes. The three JSON commands end in
 * `text_answer` and the two image commands in `bytes_answer`. The handlers keep no state between
 * calls; the services and states they need are captured at registration.
 */
#include "commands/relink/relink_commands.h"

#include <stdexcept>
#include <utility>

#include "shell/blocking_pool.h"

namespace quorvane::commands::relink {

namespace {

using shell::CommandCall;
using shell::CommandResult;

// The text has to be finished JSON already, since it is handed on as such without being quoted or
// parsed here.
CommandResult text_answer(std::expected<std::string, std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return shell::Answer::from_json_text(std::move(*text));
}

CommandResult bytes_answer(std::expected<std::vector<uint8_t>, std::string> bytes) {
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return shell::Answer::from_bytes(std::move(*bytes));
}

}  // namespace

void register_relink_commands(shell::Dispatcher& dispatcher, RelinkServices services,
                              RelinkImageStates states) {
  // A refused registration is treated as a programming error and thrown, so start-up cannot go on
  // with one of these commands silently absent.
  auto must = [](std::expected<void, std::string> registered) {
    if (!registered) throw std::logic_error(registered.error());
  };
  must(dispatcher.register_command("inspect_project_media_paths", [](CommandCall& call) {
    auto paths = call.arg<std::vector<std::string>>("paths");
    if (!paths) return CommandResult(std::unexpected(std::move(paths.error())));
    // A file that cannot be opened is an entry in the list, not an error of the command, so one
    // bad path does not hide the state of the others.
    auto statuses = run_blocking<std::vector<MediaPathStatus>>(
        "Cannot inspect project media: ",
        [paths = std::move(*paths)]() -> std::expected<std::vector<MediaPathStatus>, std::string> {
          return check_media_paths(paths);
        });
    if (!statuses) return CommandResult(std::unexpected(std::move(statuses.error())));
    return text_answer(serialize_media_path_statuses(*statuses));
  }));
  // `services` is captured by copy because the handler runs long after this function has returned.
  must(dispatcher.register_command("validate_project_relink", [services](CommandCall& call) {
    auto path = call.text("path");
    if (!path) return CommandResult(std::unexpected(std::move(path.error())));
    auto kind = call.arg<RelinkMediaKind>("kind");
    if (!kind) return CommandResult(std::unexpected(std::move(kind.error())));
    // Two levels: the outer one fails when the argument cannot be read, the inner one is empty
    // when no checksum was given, which skips the identity check.
    auto checksum = call.optional_text("checksum");
    if (!checksum) return CommandResult(std::unexpected(std::move(checksum.error())));
    auto info = validate_project_relink(services, *path, *kind, *checksum);
    if (!info) return CommandResult(std::unexpected(std::move(info.error())));
    return text_answer(serialize_replacement_media_info(*info));
  }));
  must(dispatcher.register_command(
      "validate_project_relink_video_frames", [services](CommandCall& call) {
        auto id = call.text("videoId");
        if (!id) return CommandResult(std::unexpected(std::move(id.error())));
        auto frames = call.arg<std::vector<uint64_t>>("frames");
        if (!frames) return CommandResult(std::unexpected(std::move(frames.error())));
        auto meta = validate_project_relink_video_frames(services, *id, *frames);
        if (!meta) return CommandResult(std::unexpected(std::move(meta.error())));
        std::string text;
        video::serialize_video_probe_info(*meta, text);
        return text_answer(std::move(text));
      }));
  must(dispatcher.register_command("read_project_relink_image", [](CommandCall& call) {
    auto path = call.text("path");
    if (!path) return CommandResult(std::unexpected(std::move(path.error())));
    return bytes_answer(read_project_relink_image(*path));
  }));
  // Copying `states` copies two references, not the managers, so both managers must outlive the
  // registered handler.
  must(dispatcher.register_command("commit_project_relink_image", [states](CommandCall& call) {
    auto path = call.text("path");
    if (!path) return CommandResult(std::unexpected(std::move(path.error())));
    auto project_id = call.optional_text("projectId");
    if (!project_id) return CommandResult(std::unexpected(std::move(project_id.error())));
    return bytes_answer(commit_project_relink_image(states, *path, *project_id));
  }));
}

}  // namespace quorvane::commands::relink
