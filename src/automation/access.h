// Where a call may touch files: the client's approved folders and its own artifacts folder.
// Output files are never overwritten; path-like members anywhere in the params must name
// something that exists inside the client's read folders, and so must the values that a
// keyframe or an animation track gives such a member.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "automation/artifacts.h"
#include "automation/control_state.h"
#include "json/value.h"

namespace quorvane::automation {

// The checked target (canonical) of `path` for `client`: a new file to create (`output`) or
// something existing to read.
std::expected<std::filesystem::path, std::string> check_mcp_output_path(const Client& client,
                                                                        std::string_view path, bool output,
                                                                        const std::filesystem::path& artifacts);

// The file checks of a call that passed the catalogue and scope checks.
std::expected<void, std::string> check_call_paths(const McpClientRegistry& registry, const Client& client,
                                                  std::string_view method, const json::Value& params);

// The project a load_project call names: readable for the client (as any input path), then
// the look inside the archive; its refusal text otherwise. Changes nothing.
std::expected<void, std::string> check_mcp_project_source(const AutomationMethods& methods,
                                                          const McpClientRegistry& registry,
                                                          const Client& client, std::string_view path);

// The archive look of the project files, whose client record and bridge services have their
// own types (`ArchiveClient`: id, readRoots, writeRoots; `Access`: the artifacts folder and
// the file check), bound to this bridge's records and checks. `check` takes the
// installation folder, the client, the project path and the services.
template <class ArchiveClient, class Access, class Check>
auto bind_project_archive_check(Check check) {
  return [check](const std::filesystem::path& installation, const Client& who,
                 std::string_view project_path) -> std::expected<void, std::string> {
    ArchiveClient client{who.id, who.read_roots, who.write_roots};
    Access access{
        [](const std::filesystem::path& dir, std::string_view id) { return mcp_artifacts_dir(dir, id); },
        [](const ArchiveClient& c, std::string_view path, bool output, const std::filesystem::path& artifacts) {
          Client as;
          as.id = c.id;
          as.read_roots = c.readRoots;
          as.write_roots = c.writeRoots;
          return check_mcp_output_path(as, path, output, artifacts);
        }};
    return check(installation, client, project_path, access);
  };
}

// Front-end command: the output path of a current request or job, the checked `path` when
// given, else a new artifact file from `basename` and `extension`.
std::expected<std::string, std::string> resolve_automation_export_path(AutomationControlState& state,
                                                                       std::string_view request_id,
                                                                       const std::optional<std::string>& path,
                                                                       const std::optional<std::string>& basename,
                                                                       std::string_view extension);

}  // namespace quorvane::automation
