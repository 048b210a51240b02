/*
 * Judges the file paths of a client's call by resolving them to canonical form and testing whether
 * they lie in the client's artifacts folder or under one of its roots. check_mcp_output_path gives
 * the verdict on a single path, and the other functions find the paths and bring them to it. For a
 * call, the params are first walked recursively for path-like members; the top-level "path" is
 * judged afterwards, because whether it is read or written depends on the method. The export
 * command first has to find the client behind a request id, and then either checks the given path
 * or makes up a new artifact name.
 */
#include "automation/access.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "automation/artifacts.h"
#include "automation/client_registry.h"
#include "automation/forwarding.h"

namespace quorvane::automation {

namespace {

constexpr std::string_view kApproveFolder =
    "FILE_ACCESS_DENIED: Approve this folder for this client in Settings > Integrations";

// realpath needs every component to exist, so a missing file comes back as the system's error
// text. A result is absolute and free of links, "." and "..", which the component comparison in
// inside relies on.
std::expected<std::filesystem::path, std::string> resolve_links(const std::filesystem::path& p) {
  char resolved[PATH_MAX];
  if (::realpath(p.c_str(), resolved) == nullptr)
    return std::unexpected(std::string(std::strerror(errno)));
  return std::filesystem::path(resolved);
}

// Whether `root` is a leading sequence of whole components of `target`. A root that is not
// absolute (an empty one above all, which has no components at all) contains nothing.
bool inside(const std::filesystem::path& target, const std::filesystem::path& root) {
  if (!root.is_absolute()) return false;
  auto t = target.begin();
  // Whole components are compared, not characters: "/data/a" contains "/data/a/x.png" and
  // "/data/a" itself, but not "/data/ab". Nothing is resolved here, so a root has to be stored in
  // canonical form to match a canonical target.
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    if (t == target.end() || *t != *r) return false;
    ++t;
  }
  return true;
}

// These methods have their top-level "path" checked as a new file under the write roots. With a
// method that is not listed, "path" is treated as an existing file to read, so a name that does
// not exist yet is refused.
bool is_output_method(std::string_view method) {
  return method == "save_project" || method == "export_presets" || method == "export_still_image" ||
         method == "export_animation_file" || method == "capture_preview_image" ||
         method == "capture_animation_frame";
}

// The match is case-sensitive: "videoPath" counts, "filepath" does not. A "path" at the top level
// is left out because check_call_paths judges it by method, and "parameterPath" because it holds
// the name of a parameter rather than a file.
bool is_path_name(const std::string& name, bool top) {
  if (name == "Path") return true;
  if (!top && name == "path") return true;
  return name.size() > 4 && name.ends_with("Path") && name != "parameterPath";
}

// Only the verdict is passed on; the canonical target is dropped. Values that are not strings, and
// empty strings, name no file and pass.
std::expected<void, std::string> check_input_text(const Client& client, const json::Value& value,
                                                  const std::filesystem::path& artifacts) {
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return {};
  auto ok = check_mcp_output_path(client, value.get_ref<const std::string&>(), false, artifacts);
  if (!ok) return std::unexpected(std::move(ok.error()));
  return {};
}

// An object that names a parameter by its "parameterPath" (a keyframe that is set, an
// animation track) carries values of that parameter: its "value" and the "value" of each of
// its "keyframes". When the parameter is a path-like member ("customPath",
// "parameters.videoPath"), those values name files the editor opens just as the member's own
// value does, and are checked as input paths.
std::expected<void, std::string> check_parameter_values(const Client& client,
                                                        const json::Value& object,
                                                        const std::filesystem::path& artifacts) {
  auto named = object.find("parameterPath");
  if (named == object.end() || !named->is_string()) return {};
  const std::string& path = named->get_ref<const std::string&>();
  const auto dot = path.rfind('.');
  // Only the last segment decides: "parameters.videoPath" is judged as "videoPath", and a name
  // without a dot is judged whole. Passing false for `top` makes "parameters.path" count as well.
  if (!is_path_name(dot == std::string::npos ? path : path.substr(dot + 1), false)) return {};
  if (auto value = object.find("value"); value != object.end()) {
    if (auto ok = check_input_text(client, *value, artifacts); !ok) return ok;
  }
  auto keyframes = object.find("keyframes");
  if (keyframes == object.end() || !keyframes->is_array()) return {};
  for (const auto& keyframe : *keyframes) {
    if (!keyframe.is_object()) continue;
    if (auto value = keyframe.find("value"); value != keyframe.end()) {
      if (auto ok = check_input_text(client, *value, artifacts); !ok) return ok;
    }
  }
  return {};
}

// Goes depth first and stops at the first refusal, so the order of the members decides which error
// the caller sees. `top` is true only for the outermost value; the recursive calls pass false, so
// a nested "path" is checked here as an input.
std::expected<void, std::string> walk_paths(const Client& client, const json::Value& value,
                                            bool top, const std::filesystem::path& artifacts) {
  if (value.is_array()) {
    for (const auto& item : value) {
      if (auto ok = walk_paths(client, item, false, artifacts); !ok) return ok;
    }
  } else if (value.is_object()) {
    // This has to happen at the level of the object, since a member called "value" does not look
    // like a path by its own name; only the "parameterPath" beside it tells that it is one.
    if (auto ok = check_parameter_values(client, value, artifacts); !ok) return ok;
    // The object's members come in ascending byte order of their names.
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_path_name(it.key(), top)) {
        if (it->is_string() && !it->get_ref<const std::string&>().empty()) {
          auto ok =
              check_mcp_output_path(client, it->get_ref<const std::string&>(), false, artifacts);
          if (!ok) return std::unexpected(std::move(ok.error()));
        }
        continue;
      }
      if (auto ok = walk_paths(client, *it, false, artifacts); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

// An input is resolved as a whole. An output does not exist yet, so only its parent can be
// resolved, and the file name is then appended to that. Both forms end in the same comparison with
// the artifacts folder and the roots.
std::expected<std::filesystem::path, std::string> check_mcp_output_path(
    const Client& client, std::string_view path_text, bool output,
    const std::filesystem::path& artifacts) {
  const std::filesystem::path path{std::string(path_text)};
  if (!path.is_absolute())
    return std::unexpected(std::string("FILE_ACCESS_DENIED: Use an absolute file path"));
  // The system's calls would stop at a NUL byte and so judge another path than the text
  // that the caller goes on to use; such a path names no file.
  if (path_text.find('\0') != std::string_view::npos)
    return std::unexpected(std::string(std::strerror(EINVAL)));
  std::filesystem::path target;
  const std::vector<std::string>* roots = nullptr;
  if (output) {
    struct stat st {};
    // lstat does not follow a link at the end of the path, so even a link whose target is missing
    // counts as an existing file.
    if (::lstat(path.c_str(), &st) == 0) {
      return std::unexpected(
          std::string("FILE_EXISTS: MCP does not overwrite existing files; choose a new filename"));
    }
    // Trailing separators and "." name no file of their own.
    std::filesystem::path trimmed = path;
    // For example, "/out/a.mp4/." is cut to "/out/a.mp4". The has_relative_path test ends the loop
    // at the root folder, whose parent is itself.
    while (trimmed.has_relative_path() &&
           (trimmed.filename().empty() || trimmed.filename() == ".")) {
      trimmed = trimmed.parent_path();
    }
    // Reached by "/" or "/.", which leave no file name to create.
    if (!trimmed.has_relative_path()) return std::unexpected(std::string("Invalid output path"));
    // The parent folder has to exist already, as no folder is created for an output. Resolving it
    // also means that a link in the folder part is judged by where it leads.
    auto parent = resolve_links(trimmed.parent_path());
    if (!parent) return std::unexpected(std::move(parent.error()));
    // inside compares ".." as an ordinary name, so once appended to the resolved parent it would
    // pass as a child of that folder while meaning the folder above.
    if (trimmed.filename() == "..") return std::unexpected(std::string("Invalid output filename"));
    target = *parent / trimmed.filename();
    // The path as given may miss a file that the target names (a trailing separator after a
    // file's name stops the system's look-up); what is handed out must not exist either.
    if (::lstat(target.c_str(), &st) == 0) {
      return std::unexpected(
          std::string("FILE_EXISTS: MCP does not overwrite existing files; choose a new filename"));
    }
    roots = &client.write_roots;
  } else {
    auto resolved = resolve_links(path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    target = *resolved;
    roots = &client.read_roots;
  }
  // The artifacts folder is open to its client for reading and writing without being listed in the
  // roots. Otherwise the two lists stay separate: a read root gives no right to write, nor a write
  // root to read.
  if (inside(target, artifacts)) return target;
  for (const auto& root : *roots) {
    if (inside(target, std::filesystem::path(root))) return target;
  }
  return std::unexpected(std::string(kApproveFolder));
}

std::expected<void, std::string> check_call_paths(const McpClientRegistry& registry,
                                                  const Client& client, std::string_view method,
                                                  const json::Value& params) {
  auto artifacts = mcp_artifacts_dir(registry.directory, client.id);
  if (!artifacts) return std::unexpected(std::move(artifacts.error()));
  // Comes before the look at "path", so a refused nested member ends the call even when the
  // top-level path is acceptable.
  if (auto walked = walk_paths(client, params, true, *artifacts); !walked) return walked;
  if (!params.is_object()) return {};
  auto member = params.find("path");
  if (member == params.end() || !member->is_string()) return {};
  const auto& given = member->get_ref<const std::string&>();
  // Unlike the members met in the walk, an empty "path" string is not skipped here; it is not
  // absolute and is therefore refused.
  auto checked = check_mcp_output_path(client, given, is_output_method(method), *artifacts);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (method == "export_presets") {
    struct stat st {};
    if (::stat(given.c_str(), &st) == 0) {
      return std::unexpected(std::string("OUTPUT_EXISTS: Choose a new preset export path"));
    }
  }
  return {};
}

std::expected<void, std::string> check_mcp_project_source(const AutomationMethods& methods,
                                                          const McpClientRegistry& registry,
                                                          const Client& client,
                                                          std::string_view path) {
  auto artifacts = mcp_artifacts_dir(registry.directory, client.id);
  if (!artifacts) return std::unexpected(std::move(artifacts.error()));
  // The path has to be readable for the client before the archive check is called, so a refused
  // project is not passed on to it.
  if (auto readable = check_mcp_output_path(client, path, false, *artifacts); !readable) {
    return std::unexpected(std::move(readable.error()));
  }
  // When no archive check is bound, the project is refused rather than let through unexamined.
  if (!methods.check_project_archive)
    return std::unexpected(std::string("Project archive check unavailable"));
  return methods.check_project_archive(registry.directory, client, path);
}

std::expected<std::string, std::string> resolve_automation_export_path(
    AutomationControlState& state, std::string_view request_id,
    const std::optional<std::string>& path, const std::optional<std::string>& basename,
    std::string_view extension) {
  if (auto current = begin_automation_request(state, request_id); !current) {
    return std::unexpected(std::move(current.error()));
  }
  // The client is copied out so that the lock guards can end with the inner block, before
  // with_client_store is called. The pending map is searched first, and the jobs only when the id
  // is not there.
  std::optional<Client> client;
  {
    auto pending = state.pending.lock(kPendingMapPoisoned);
    if (!pending) return std::unexpected(std::move(pending.error()));
    const std::string id(request_id);
    if (auto it = (*pending)->find(id); it != (*pending)->end()) {
      client = it->second.client;
    } else if (auto jobs = state.jobs.lock(kJobsPoisoned)) {
      if (auto j = (*jobs)->find(id); j != (*jobs)->end()) client = j->second.client;
    }
  }
  if (!client) return std::unexpected(std::string("Request is no longer pending"));
  return with_client_store(
      state, [&](McpClientRegistry& registry) -> std::expected<std::string, std::string> {
        auto artifacts = mcp_artifacts_dir(registry.directory, client->id);
        if (!artifacts) return std::unexpected(std::move(artifacts.error()));
        // A given path is checked as an output and returned in canonical form, which can differ
        // from the text passed in. The quota is consulted only when the name is made up here, and
        // before that is done.
        if (path) {
          auto target = check_mcp_output_path(*client, *path, true, *artifacts);
          if (!target) return std::unexpected(std::move(target.error()));
          return target->string();
        }
        if (auto room = check_artifact_quota(*artifacts); !room)
          return std::unexpected(std::move(room.error()));
        auto fresh = new_artifact_path(*artifacts, basename, extension);
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        return fresh->string();
      });
}

}  // namespace quorvane::automation
