#pragma once
// The current-project commands (create, get, is-dirty, mark-dirty, close) and the
// registration of every project-file command: these five, save_project, load_project and
// the media-reference commands.
//
// Each body is callable without the dispatcher and takes the states it touches through
// `ProjectStates`. The control-input session is reached through a function, so that the
// commands do not depend on the control-input service itself.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_store.h"
#include "effects/dispatch/video_sources.h"
#include "image/image_state.h"
#include "project/project_document.h"
#include "shell/dispatcher.h"
#include "state/project_manager.h"

namespace quorvane::commands::project {

namespace qp = quorvane::project;

inline constexpr std::string_view kProjectLogTarget = "quorvane::commands::project";

// The managed states of the project commands.
struct ProjectStates {
  state::ProjectManager& projects;
  quorvane::assets::AssetStore assets;  // a handle; copies share the store
  image::ImageStateManager& images;
  effects::VideoSourceStore& videos;
  // Ends the active control-input session, if there is one; cannot fail.
  std::function<void()> end_control_input_session;
};

// The document of a new project named `name`, created at `now`.
qp::QuorvaneProject new_project_document(std::string name,
                                         std::chrono::system_clock::time_point now);

std::expected<qp::QuorvaneProject, std::string> create_new_project(
    ProjectStates& states, std::string name,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
std::expected<std::optional<qp::QuorvaneProject>, std::string> get_current_project(
    ProjectStates& states);
std::expected<bool, std::string> is_project_dirty(ProjectStates& states);
std::expected<void, std::string> mark_project_dirty(ProjectStates& states);
std::expected<void, std::string> close_current_project(
    ProjectStates& states, const std::optional<std::string>& staged_asset_id);

// The compact JSON text of a document, as the page receives it.
std::expected<std::string, std::string> project_answer_text(const qp::QuorvaneProject& project);

// Start-up: deletes the files that ended runs extracted from projects and left behind.
void remove_extraction_leftovers();
// Clean exit: deletes every file this run extracted (loads and extract_embedded_media).
void remove_extracted_files_at_exit();

// create_new_project, get_current_project, is_project_dirty, mark_project_dirty,
// close_current_project, save_project, load_project and the media-reference commands.
void register_project_commands(shell::Dispatcher& dispatcher, ProjectStates states);

}  // namespace quorvane::commands::project
