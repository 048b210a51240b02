// Where a call may touch files: the client's approved folders and its own artifacts folder.
// Output files are never overwritten; path-like members anywhere in the params must name
// something that exists inside the client's read folders.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Front-end command: the output path of a current request or job, the checked `path` when
// given, else a new artifact file from `basename` and `extension`.
std::expected<std::string, std::string> resolve_automation_export_path(AutomationControlState& state,
                                                                       std::string_view request_id,
                                                                       const std::optional<std::string>& path,
                                                                       const std::optional<std::string>& basename,
                                                                       std::string_view extension);

}  // namespace quorvane::automation
