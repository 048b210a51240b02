/*
 * Finds the on-disk path of a bundled program by listing possible locations and testing each with
 * stat in list order. default_sidecar_locations describes the running program, sidecar_candidates
 * turns such a description and a file name into the ordered list, and resolve_sidecar_path takes
 * the first entry that exists. The description is passed in by the caller, so the search itself
 * keeps no state between calls.
 */
#include "video/sidecar.h"

#include <sys/stat.h>
#include <system_error>

#include "logging/log.h"

namespace quorvane::video {

std::string_view sidecar_source_name(SidecarSource source) {
  switch (source) {
    case SidecarSource::ResourceDir:
      return "ResourceDir";
    case SidecarSource::CurrentExecutableDir:
      return "CurrentExecutableDir";
    case SidecarSource::FrameworkExecutableBase:
      return "FrameworkExecutableBase";
    case SidecarSource::ConfiguredPath:
      return "ConfiguredPath";
  }
  // Reached only by a value outside the four enumerators, such as one made by a cast.
  return "ResourceDir";
}

std::filesystem::path configured_ffmpeg_path() {
  return QV_CONFIGURED_FFMPEG;
}

std::filesystem::path configured_ffprobe_path() {
  return QV_CONFIGURED_FFPROBE;
}

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The error_code overload reports a failed read through ec instead of throwing, so an unreadable
  // link becomes none.
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

SidecarLocations default_sidecar_locations() {
  SidecarLocations locations;
  // Without a readable executable path resource_dir stays none, and then resolve_sidecar_path has
  // no fallback to answer.
  if (auto exe = current_executable_path(); exe && exe->has_parent_path()) {
    locations.resource_dir = exe->parent_path();
  }
  // The function is stored, not its result, so the link is read again on each sidecar_candidates
  // call.
  locations.current_executable = current_executable_path;
  return locations;
}

namespace {

// The path resolver of the host layer: `file_name` joined to an absolute base folder.
std::optional<std::filesystem::path> resolve_under(const std::optional<std::filesystem::path>& base,
                                                   std::string_view file_name) {
  if (!base || base->empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(*base, ec);
  if (ec) return std::nullopt;
  // Joining with operator/ drops dir when file_name is absolute, so the result lies under the base
  // only for a relative name.
  return dir / std::filesystem::path(file_name);
}

// The path split into its components without empty and "." names.
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string& s = part.native();
    // "/usr//bin/" and "/usr/./bin" both become "/", "usr", "bin". The root stays a component, so
    // "/a" and "a" differ; ".." is kept as it stands and links are not followed.
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace

bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

std::vector<SidecarCandidate> sidecar_candidates(const SidecarLocations& locations,
                                                 std::string_view file_name) {
  std::vector<SidecarCandidate> list;
  // The earlier entry keeps its place and its source. With default_sidecar_locations the resource
  // folder is the executable's folder, so the second candidate is dropped here.
  const auto add = [&](SidecarSource source, std::filesystem::path path) {
    for (const auto& c : list) {
      if (same_path_components(c.path, path)) return;
    }
    list.push_back({source, std::move(path)});
  };
  if (auto p = resolve_under(locations.resource_dir, file_name))
    add(SidecarSource::ResourceDir, *p);
  // An empty std::function throws when called, so it is tested first.
  if (locations.current_executable) {
    if (auto exe = locations.current_executable(); exe && exe->has_parent_path()) {
      add(SidecarSource::CurrentExecutableDir,
          exe->parent_path() / std::filesystem::path(file_name));
    }
  }
  if (auto p = resolve_under(locations.framework_executable_dir, file_name)) {
    add(SidecarSource::FrameworkExecutableBase, *p);
  }
  const std::filesystem::path* configured = nullptr;
  if (file_name == kFfmpegFileName) configured = &locations.configured_ffmpeg;
  if (file_name == kFfprobeFileName) configured = &locations.configured_ffprobe;
  // A relative configured path is left out, as it would depend on the working folder.
  if (configured != nullptr && configured->is_absolute())
    add(SidecarSource::ConfiguredPath, *configured);
  return list;
}

std::optional<std::filesystem::path> resolve_sidecar_path(const SidecarLocations& locations,
                                                          std::string_view file_name) {
  for (auto& candidate : sidecar_candidates(locations, file_name)) {
    // stat follows links, so a dangling link fails like an absent file and the next candidate is
    // tried.
    struct stat st;
    if (::stat(candidate.path.c_str(), &st) == 0) {
      QV_DEBUG(kSidecarLogTarget, "resolved bundled sidecar", {"binary", file_name},
               {"source", sidecar_source_name(candidate.source)}, {"path", candidate.path});
      // The list is a temporary that lives as long as the loop, so its path can be moved out, but
      // only after the log call has read it.
      return std::move(candidate.path);
    }
  }
  auto fallback = resolve_under(locations.resource_dir, file_name);
  const std::string shown = fallback ? "Some(" + fallback->string() + ")" : std::string("None");
  QV_WARN(kSidecarLogTarget,
          "bundled sidecar not found at any expected bundle path; spawn will likely fail with a "
          "missing-file error",
          {"binary", file_name}, {"path", shown});
  return fallback;
}

}  // namespace quorvane::video
