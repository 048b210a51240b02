#pragma once
// load_project: opens a `.qvane` archive and makes its document the current project.
//
// The file is read (regular files only, bounded), the archive restores its assets into a
// staged store and extracts embedded media to temporary files; the document's media
// references are repaired and resolved and missing media is reported without refusing the
// project. Then the editor switches over, in this order: the control-input session ends, the
// document becomes current, the staged assets replace the asset store's content, the video
// sources are dropped and the files extracted by earlier loads are deleted. Loads switch over
// one at a time, so of two loads running at once the editor keeps the document, assets and
// video sources of the one that switched over last, and its extracted files; the other
// deletes its own files only. A failure before the document became current deletes what this
// read extracted. A load that an automation client asked for (an approval is pending for the
// path) first walks the bytes read with the automation archive check and refuses with its
// text.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "commands/project/project_commands.h"

namespace quorvane::commands::project {

// The whole command; answers the loaded document as compact JSON text.
std::expected<std::string, std::string> load_project(ProjectStates& states, std::string_view path);

// For tests: called by every load after its switch-over, before it deletes the files that
// nothing refers to any more (empty: nothing is called).
void set_load_switched_hook_for_tests(std::function<void()> hook);

}  // namespace quorvane::commands::project
