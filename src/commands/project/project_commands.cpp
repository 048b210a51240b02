/*
 * Holds the bodies of the current-project commands and binds them, together with save, load and
 * the media commands, to dispatcher names. A body reads or changes the project through
 * `ProjectStates` and returns a plain C++ result; the lambda registered for it reads the
 * arguments, passes on the first error and turns the result into an answer. Documents reach the
 * page as compact JSON text. Creating and closing both end the control-input session before they
 * touch the current project, and closing then trims the asset store.
 */
#include "commands/project/project_commands.h"

#include <cstdint>
#include <utility>

#include "base/atomic_file.h"
#include "commands/legal_consent.h"
#include "commands/project/load_project.h"
#include "commands/project/media_commands.h"
#include "commands/project/save_project.h"
#include "logging/log.h"
#include "project/extracted_files.h"

namespace quorvane::commands::project {

namespace {

// The text must already be JSON, because it becomes the answer as it stands. A failure keeps its
// message.
template <typename T>
shell::CommandResult json_answer(std::expected<T, std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return shell::Answer::from_json_text(std::move(*text));
}

// For commands with nothing to report: success is answered with null.
shell::CommandResult null_answer(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return shell::Answer::null();
}

}  // namespace

qp::QuorvaneProject new_project_document(std::string name,
                                         std::chrono::system_clock::time_point now) {
  qp::QuorvaneProject doc;
  doc.version = "1.0.0";
  doc.id = "project-" + base::random_uuid_v4();
  doc.name = std::move(name);
  doc.createdAt = format_accepted_at(now);
  doc.updatedAt = doc.createdAt;
  // Neither a path nor data is set for this image, and that is what `save_project` takes for a
  // blank canvas.
  doc.media.primary.type = qp::MediaKind::image;
  doc.media.primary.referenceType = qp::MediaReferenceType::filepath;
  doc.media.primary.filename = "untitled";
  doc.media.primary.mimeType = "image/png";
  doc.animation.enabled = false;
  doc.animation.previewMode = qp::PreviewMode::still;
  return doc;
}

std::expected<std::string, std::string> project_answer_text(const qp::QuorvaneProject& project) {
  return qp::serialize_project_document(project, qp::JsonLayout::compact);
}

std::expected<qp::QuorvaneProject, std::string> create_new_project(
    ProjectStates& states, std::string name, std::chrono::system_clock::time_point now) {
  qp::QuorvaneProject doc = new_project_document(std::move(name), now);
  // Calling an empty `std::function` throws, hence the test. The session stays ended even if
  // setting the project fails below.
  if (states.end_control_input_session) states.end_control_input_session();
  // A new project has no file yet, so the path is `std::nullopt`. The document is not moved,
  // because it is logged and returned afterwards.
  if (auto set = state::set_current_project(states.projects, doc, std::nullopt); !set) {
    return std::unexpected(std::move(set.error()));
  }
  QV_INFO(kProjectLogTarget, "create_new_project: ok", {"name", doc.name}, {"id", doc.id});
  return doc;
}

std::expected<std::optional<qp::QuorvaneProject>, std::string> get_current_project(
    ProjectStates& states) {
  return state::current_project(states.projects);
}

std::expected<bool, std::string> is_project_dirty(ProjectStates& states) {
  return state::project_dirty_flag(states.projects);
}

std::expected<void, std::string> mark_project_dirty(ProjectStates& states) {
  return state::set_project_dirty_flag(states.projects);
}

// An unknown staged id is refused before anything changes, so the session, the project and the
// store stay as they were. After that the steps are not undone: an error from a later one leaves
// the earlier ones in effect.
std::expected<void, std::string> close_current_project(
    ProjectStates& states, const std::optional<std::string>& staged_asset_id) {
  // The store's lock is never held together with the project locks: the staged id is looked
  // up here, and again when the store is emptied.
  if (staged_asset_id && !quorvane::assets::asset_store_peek(states.assets, *staged_asset_id)) {
    return std::unexpected(std::string(quorvane::assets::kStagedImageAssetMissing));
  }
  if (states.end_control_input_session) states.end_control_input_session();
  if (auto closed = state::close_project(states.projects); !closed) {
    return std::unexpected(std::move(closed.error()));
  }
  if (staged_asset_id) {
    // An error here arrives when the project is already closed.
    if (auto kept = quorvane::assets::retain_only_asset(states.assets, *staged_asset_id); !kept) {
      return std::unexpected(std::move(kept.error()));
    }
  } else {
    quorvane::assets::clear_assets(states.assets);
  }
  QV_INFO(kProjectLogTarget, "close_current_project: ok");
  return {};
}

void remove_extraction_leftovers() {
  (void)qp::sweep_extraction_leftovers();
}

void remove_extracted_files_at_exit() {
  qp::delete_all_extracted_files();
}

// The lambdas capture copies of `states`, but its references still name the caller's managers,
// which must outlive the registered commands. They are `mutable` because the bodies take
// `ProjectStates&`, and a captured copy would otherwise be const.
void register_project_commands(shell::Dispatcher& dispatcher, ProjectStates states) {
  // A refused registration throws, so it stops the set-up instead of leaving a command quietly
  // absent.
  auto must = [](std::expected<void, std::string> registered) {
    if (!registered) throw std::logic_error(registered.error());
  };
  must(dispatcher.register_command(
      "create_new_project", [states](shell::CommandCall& call) mutable -> shell::CommandResult {
        auto name = call.arg<std::string>("name");
        if (!name) return std::unexpected(std::move(name.error()));
        auto doc = create_new_project(states, std::move(*name));
        if (!doc) return std::unexpected(std::move(doc.error()));
        return json_answer(project_answer_text(*doc));
      }));
  must(dispatcher.register_command("get_current_project",
                                   [states](shell::CommandCall&) mutable -> shell::CommandResult {
                                     auto doc = get_current_project(states);
                                     if (!doc) return std::unexpected(std::move(doc.error()));
                                     // Two levels are told apart: `!doc` is a failure, while
                                     // `!*doc` is a success without a project and answers null.
                                     if (!*doc) return shell::Answer::null();
                                     return json_answer(project_answer_text(**doc));
                                   }));
  must(dispatcher.register_command(
      "is_project_dirty", [states](shell::CommandCall&) mutable -> shell::CommandResult {
        auto dirty = is_project_dirty(states);
        if (!dirty) return std::unexpected(std::move(dirty.error()));
        return shell::Answer::from_json_text(*dirty ? "true" : "false");
      }));
  must(dispatcher.register_command("mark_project_dirty",
                                   [states](shell::CommandCall&) mutable -> shell::CommandResult {
                                     return null_answer(mark_project_dirty(states));
                                   }));
  must(dispatcher.register_command(
      "close_current_project", [states](shell::CommandCall& call) mutable -> shell::CommandResult {
        auto staged = call.optional_arg<std::string>("stagedAssetId");
        // Only a failed read stops here. An empty optional goes on to the close, which then clears
        // the whole store.
        if (!staged) return std::unexpected(std::move(staged.error()));
        return null_answer(close_current_project(states, *staged));
      }));
  must(dispatcher.register_command(
      "save_project", [states](shell::CommandCall& call) mutable -> shell::CommandResult {
        auto path = call.arg<std::string>("path");
        if (!path) return std::unexpected(std::move(path.error()));
        auto doc = call.arg<qp::QuorvaneProject>("project");
        if (!doc) return std::unexpected(std::move(doc.error()));
        auto saved = save_project(states, *path, std::move(*doc));
        if (!saved) return std::unexpected(std::move(saved.error()));
        // The answer is the path written, which can differ from the argument: "a/show" is saved as
        // "a/show.qvane".
        return shell::Answer::from_value(json::Value(*saved));
      }));
  must(dispatcher.register_command(
      "load_project", [states](shell::CommandCall& call) mutable -> shell::CommandResult {
        auto path = call.arg<std::string>("path");
        if (!path) return std::unexpected(std::move(path.error()));
        return json_answer(load_project(states, *path));
      }));
  register_media_commands(dispatcher);
}

}  // namespace quorvane::commands::project
