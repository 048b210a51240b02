#pragma once
// save_project: writes the open project to a `.qvane` archive and makes it the current
// project, and the two helpers that load_project shares with it (the walk over the media
// paths of effect parameters and the naming of embedded media entries).
//
// The media mode is the `referenceType` of the primary media: "embedded" copies the primary
// video and every effect `videoPath` / `customPath` into `media/sources/` entries,
// "filepath" leaves them as they are, "relative" rewrites the effect paths relative to the
// project file; generated videos travel under `media/generated/` in the two latter modes.
// Audio inputs follow their own `referenceType`. Shared state changes only once the archive
// is on disk; every earlier failure leaves the target file, the current project and its
// dirty flag as they were.

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands/project/project_commands.h"
#include "project/project_archive.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::commands::project {

// The path a save writes for the page's `path`: unchanged when its last component's
// extension is "qvane" in any letter case (or when the last component is ".." or absent);
// otherwise the extension is replaced by, or the last component extended with, "qvane".
std::string project_target_path(std::string_view path);

using MediaPathOperation = std::function<std::expected<void, std::string>(std::string&)>;

// Applies `op` to every non-empty string `videoPath`, then `customPath`, of the effects'
// parameters (masks first, then groups' children, at any depth); stops at the first failure.
std::expected<void, std::string> visit_effect_media_paths(std::vector<renderer::StackItem>& items,
                                                          const MediaPathOperation& op);

// Names the file `value` an embedded "media/sources/<uuid>.<ext>" entry (once per source
// path, shared through `entries`) and replaces `value` by that name; empty stays empty.
void new_embedded_media_name(std::map<std::string, std::string>& entries,
                             std::vector<qp::EmbeddedFile>& media_files, std::string& value);

// The whole command; answers the text of the path written. The saved document becomes the
// current project unless another project was opened, created or closed while it was written;
// its dirty flag is cleared unless a change was marked after the save began. Saves write one
// at a time; one whose file a save begun after it has written meanwhile fails and writes nothing,
// so the file and the current project keep the later document.
std::expected<std::string, std::string> save_project(ProjectStates& states, std::string_view path,
                                                     qp::QuorvaneProject project);

// For tests: called by every save once it has chosen what goes into the archive, before it
// writes the archive (empty: nothing is called).
void set_save_writing_hook_for_tests(std::function<void()> hook);

}  // namespace quorvane::commands::project
