#pragma once
// What tests of the audio caches share: the application cache folder pointed into the test's
// folder, sidecar locations of a test's own folder, an FFmpeg that counts its starts before
// running the real one, and tones made by the real FFmpeg.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/scoped_env_var.h"
#include "video/sidecar.h"

namespace quorvane::testing {

// Points XDG_CACHE_HOME at `dir` for its lifetime.
class CacheHome : public ScopedEnvVar {
public:
  explicit CacheHome(const std::filesystem::path& dir) : ScopedEnvVar("XDG_CACHE_HOME", dir.string()) {}
};

// Sidecar locations that find FFmpeg and ffprobe only in the resource folder `bin`.
inline video::SidecarLocations sidecars_in(const std::filesystem::path& bin) {
  video::SidecarLocations l;
  l.resource_dir = bin;
  l.current_executable = [] { return std::optional<std::filesystem::path>(); };
  l.configured_ffmpeg = "/nonexistent/ffmpeg";
  l.configured_ffprobe = "/nonexistent/ffprobe";
  return l;
}

// Writes an executable shell script `path` with `body` after its first line.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// An FFmpeg at `path` that appends a line to `starts` and runs /usr/bin/ffmpeg.
inline void write_counting_ffmpeg(const std::filesystem::path& path,
                                  const std::filesystem::path& starts) {
  write_script(path, "echo start >> '" + starts.string() + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
}

// The lines of `file` (0 when it is missing).
inline std::size_t line_count(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

// A 300 Hz stereo tone of `secs` seconds at 44,100 Hz in the format `path` names.
inline std::string make_tone(const std::filesystem::path& path, double secs) {
  auto made = platform::run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                     "-i", "sine=frequency=300:sample_rate=44100:duration=" +
                                               std::to_string(secs),
                                     "-ac", "2", path.string()});
  EXPECT_TRUE(made.has_value() && made->exit_code == 0);
  return path.string();
}

}  // namespace quorvane::testing
