// Each paired client's private artifacts folder: where it lies, the names of new artifact
// files, the limits on the folder, the listing and the bounded read that agents use.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "automation/control_state.h"
#include "json/value.h"

namespace quorvane::automation {

inline constexpr std::size_t kArtifactListLimit = 100;
inline constexpr std::uint64_t kArtifactQuotaBytes = 2147483647;
inline constexpr std::uint64_t kArtifactReadLimit = 8388608;
inline constexpr std::string_view kNotGeneratedFile = "INVALID_ARTIFACT: Only generated files can be read";

// installation folder/artifacts/<client id>, created (0700) when missing, in canonical form.
std::expected<std::filesystem::path, std::string> mcp_artifacts_dir(const std::filesystem::path& installation,
                                                                    std::string_view client_id);

// {"artifacts": [...]} of the folder's regular files with valid names, sorted by name.
std::expected<json::Value, std::string> list_artifact_folder(const std::filesystem::path& folder);

// The path of a valid artifact name that is neither a folder nor a link.
std::expected<std::filesystem::path, std::string> resolve_artifact_name(const std::filesystem::path& folder,
                                                                       std::string_view name);

// Room for one more artifact: fewer than 100 files, at most 2,147,483,647 bytes in all.
std::expected<void, std::string> check_artifact_quota(const std::filesystem::path& folder);

// folder/<base>-<uuid>.<extension> from a cleaned base name and extension.
std::expected<std::filesystem::path, std::string> new_artifact_path(const std::filesystem::path& folder,
                                                                   const std::optional<std::string>& base,
                                                                   std::string_view extension);

std::string artifact_mime_type(const std::filesystem::path& path);

// {"blob", "mimeType", "uri"} of one artifact, at most 8 MiB. The file is opened without
// following a link and without blocking, and only a regular file is read.
std::expected<json::Value, std::string> read_artifact_file(const std::filesystem::path& folder,
                                                           std::string_view name);

// The answer of list_artifacts and read_artifact for this client.
std::expected<json::Value, std::string> list_mcp_artifacts(AutomationControlState& state, const Client& client,
                                                           std::string_view method, const json::Value& params);

}  // namespace quorvane::automation
