#pragma once
// What a support request carries: from the selection, the open project, its archive path and
// the report, the ordered support files of a ticket or a bundle. The project's state is
// written as sorted, indented JSON; the media its enabled layers use are copied in under
// flat names and every reference to them is rewritten to the copy.
//
// A project is outside input: a linked path is read only when it is a regular file (a FIFO
// or a device would block the preparation), and a bundle packs a linked path only when it
// is a kind of file the editor opens as media, so a project cannot make the bundle carry a
// private file.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_store.h"
#include "commands/support/support_files.h"
#include "json/record.h"
#include "json/value.h"
#include "project/project_document.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::support {

namespace qj = quorvane::json;

struct SupportAttachments {
  bool project = false;
  bool logs = false;
  bool media = false;
};
inline const auto& describe(qj::tag<SupportAttachments>) {
  static const auto desc = qj::record<SupportAttachments>("SupportAttachments")
                               .field("project", &SupportAttachments::project)
                               .required()
                               .field("logs", &SupportAttachments::logs)
                               .required()
                               .field("media", &SupportAttachments::media)
                               .required();
  return desc;
}

inline constexpr std::string_view kSupportReadme =
    "Support attachments prepared locally. Nothing was uploaded. Review all files before sharing. Email "
    "providers have their own attachment limits; contact support for a separate transfer if necessary.\n"
    "Extract this ZIP before opening project.qvane. Project-only exports omit image assets and embedded "
    "media. Linked video, audio, and custom LUT paths may need relinking to the files in media/ on the "
    "receiving computer. Logs are the latest app log file, not the entire log history.\n";

struct SupportRequest {
  const ::quorvane::project::QuorvaneProject* project = nullptr;  // none: no project open
  std::optional<std::filesystem::path> project_path;
  SupportAttachments selection;
  std::string report;  // bundle only
  const ::quorvane::assets::AssetStore* assets = nullptr;
  std::filesystem::path log_folder;
  SupportMode mode = SupportMode::bundle;
};

std::expected<std::vector<SupportFile>, std::string> prepare_support_attachments(const SupportRequest& request);

// Where a support command finds the asset store and the log folder.
struct SupportSources {
  const ::quorvane::assets::AssetStore* assets = nullptr;         // none: the managed store
  std::function<std::filesystem::path()> log_folder;  // empty: the application's log folder
};

// The arguments `project`, `projectPath` and `selection` of a support command.
struct SupportProjectArguments {
  std::optional<::quorvane::project::QuorvaneProject> project;
  std::optional<std::string> project_path;
  SupportAttachments selection;
  // The request of `mode` over these arguments (which keep owning the project).
  SupportRequest request(SupportMode mode, const SupportSources& sources) const;
};
std::expected<SupportProjectArguments, std::string> read_support_project_arguments(shell::CommandCall& call);

// Removes, in every array at any depth, each object element whose `enabled` is false.
void prune_disabled_entries(qj::Value& value);

// Whether the file name's extension is one the editor opens as an image, video, audio file
// or lookup table (ASCII letters in any case).
bool is_editor_media_file(const std::filesystem::path& path);

}  // namespace quorvane::commands::support
