#pragma once
// Helpers of the video tests: the folder of fake sidecar executables (shell scripts whose
// behaviour the QV_FAKE_* environment variables set), the log of their starts, and small
// clips made with the real FFmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "test_paths.h"

namespace quorvane::testing {

inline std::filesystem::path video_fakes_dir() {
  return std::filesystem::path(QV_SOURCE_DIR) / "tests" / "video" / "fakes";
}

// Sets environment variables for one test and removes them afterwards.
class ScopedEnv {
public:
  ScopedEnv(std::initializer_list<std::pair<std::string, std::string>> vars) {
    for (const auto& [name, value] : vars) set(name, value);
  }
  void set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    names_.push_back(name);
  }
  ~ScopedEnv() {
    for (const auto& n : names_) ::unsetenv(n.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::vector<std::string> names_;
};

// The argument lists of every start the fakes logged, in order.
inline std::vector<std::vector<std::string>> fake_starts(const std::filesystem::path& log) {
  std::vector<std::vector<std::string>> starts;
  std::ifstream in(log);
  std::vector<std::string> current;
  for (std::string line; std::getline(in, line);) {
    if (line == "--") {
      starts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return starts;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the real FFmpeg with `args` (after "-y -hide_banner -loglevel error").
inline void make_clip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-y", "-hide_banner", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::run_process(argv);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->exit_code, 0) << r->stderr_text;
}

}  // namespace quorvane::testing
