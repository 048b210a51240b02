#pragma once
// Finding the FFmpeg and ffprobe executables.
//
// `resolve_sidecar_path` builds an ordered list of candidate paths for one executable file
// name and answers the first that exists (a file or a folder, links followed). The
// candidates are, in order: the file in the application's resource folder, beside the
// running executable, in the framework's executable folder (our host layer names none), and
// last the absolute path configured at build time (the CMake cache variables
// QV_FFMPEG_PATH and QV_FFPROBE_PATH, by default /usr/bin/ffmpeg and /usr/bin/ffprobe). A
// candidate equal to an earlier one, component by component, is left out. When none exists
// the resource-folder path is answered anyway (with a warning), so the caller's spawn fails
// with the missing-file error. A bare name is never searched on PATH.
//
// Events (target `quorvane::sidecar`): debug "resolved bundled sidecar" with `binary`,
// `source` and `path`; warn "bundled sidecar not found at any expected bundle path; spawn
// will likely fail with a missing-file error" with `binary` and `path`.
//
// No lock, no cache: each call builds and tests its list anew, on any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::video {

inline constexpr std::string_view kFfmpegFileName = "ffmpeg";
inline constexpr std::string_view kFfprobeFileName = "ffprobe";
inline constexpr std::string_view kSidecarLogTarget = "quorvane::sidecar";

// Where a candidate came from; the log shows the variant names.
enum class SidecarSource : std::uint8_t {
  ResourceDir = 0,
  CurrentExecutableDir = 1,
  FrameworkExecutableBase = 2,
  ConfiguredPath = 3,
};

std::string_view sidecar_source_name(SidecarSource source);

// The absolute paths configured at build time.
std::filesystem::path configured_ffmpeg_path();
std::filesystem::path configured_ffprobe_path();

// What the resolver asks about the running program. The defaults of
// `default_sidecar_locations` are the ones of the editor; tests replace them.
struct SidecarLocations {
  // The application's resource folder; none when the host cannot name one.
  std::optional<std::filesystem::path> resource_dir;
  // The framework's executable folder; none in our host layer.
  std::optional<std::filesystem::path> framework_executable_dir;
  // The path of the running executable; none when it cannot be read.
  std::function<std::optional<std::filesystem::path>()> current_executable;
  // The build-time paths by file name ("ffmpeg", "ffprobe"); other names have none.
  std::filesystem::path configured_ffmpeg = configured_ffmpeg_path();
  std::filesystem::path configured_ffprobe = configured_ffprobe_path();
};

// The running editor's locations: the resource folder is the executable's folder (as for
// an installed program), the executable from /proc/self/exe, no framework executable
// folder, the configured paths.
SidecarLocations default_sidecar_locations();

// The path of the running executable (/proc/self/exe); none when it cannot be read.
std::optional<std::filesystem::path> current_executable_path();

struct SidecarCandidate {
  SidecarSource source;
  std::filesystem::path path;
};

// The candidate list in order, duplicates (component-wise equal paths) left out.
std::vector<SidecarCandidate> sidecar_candidates(const SidecarLocations& locations,
                                                 std::string_view file_name);

// Whether two paths split into the same components (repeated and trailing separators and
// "." components ignored; names compared byte for byte).
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The full path of `file_name`, or none when the resource folder cannot be named and no
// candidate exists.
std::optional<std::filesystem::path> resolve_sidecar_path(const SidecarLocations& locations,
                                                          std::string_view file_name);

}  // namespace quorvane::video
