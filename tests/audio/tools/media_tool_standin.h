#pragma once
// The stand-in ffprobe/FFmpeg of the audio tests (tools/media_tool_standin.cc), linked into a
// test's folder under the name the code starts, with its plan beside it; and the real
// FFmpeg for making fixtures with its own generators.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quorvane::testing {

class MediaToolStandin {
public:
  MediaToolStandin(const TempDir& dir, const std::string& name) : dir_(dir.path()), path_(dir / name) {
    std::filesystem::create_symlink(QV_BINARY_DIR "/tests/audio/audio_media_tool_standin", path_);
  }
  const std::filesystem::path& path() const { return path_; }
  // The plan lines ("key value"), written beside the program.
  void plan(const std::vector<std::string>& lines) const {
    std::ofstream out(path_.string() + ".plan", std::ios::trunc);
    for (const auto& l : lines) out << l << '\n';
  }
  // Writes `bytes` into a file of the test's folder and answers its path.
  std::string file(const std::string& name, const std::string& bytes) const {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p.string();
  }
  // The lines the stand-in wrote with "args".
  static std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// Runs the real FFmpeg with `args` (after "-v error -y") and fails the test when it fails.
inline void make_with_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_process(argv);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
}

// Whether this process has no child left, running or unreaped.
inline bool no_child_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace quorvane::testing
