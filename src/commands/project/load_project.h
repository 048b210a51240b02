#pragma once
// load_project: opens a `.qvane` archive and makes its document the current project.
//
// The file is read (regular files only, bounded), the archive restores its assets into a
// staged store and extracts embedded media to temporary files; the document's media
// references are repaired and resolved and missing media is reported without refusing the
// project. Then the editor switches over, in this order: the control-input session ends, the
// document becomes current, the staged assets replace the asset store's content, the video
// sources are dropped and the files extracted by earlier loads are deleted. A failure before
// the document became current deletes what this read extracted. A load that an automation
// client asked for (an approval is pending for the path) first walks the bytes read with the
// automation archive check and refuses with its text.

#include <expected>
#include <string>
#include <string_view>

#include "commands/project/project_commands.h"

namespace quorvane::commands::project {

// The whole command; answers the loaded document as compact JSON text.
std::expected<std::string, std::string> load_project(ProjectStates& states, std::string_view path);

}  // namespace quorvane::commands::project
