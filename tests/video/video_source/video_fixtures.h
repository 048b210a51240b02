#pragma once
// Clips made at test time with Debian's FFmpeg, and helpers over the video source store.
//
// The identity clip is lossless RGB H.264 (libx264rgb at qp 0, a keyframe every 12 frames and no others,
// B-frames on) whose frame n is one colour that names n, so a decode that seeks or trims
// wrongly shows the wrong colour.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image/color_management.h"
#include "platform/process.h"
#include "video/video_source/open_video_source.h"
#include "video/video_source/video_source_store.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quorvane::video::video_source::testing {

inline constexpr uint32_t kClipWidth = 64;
inline constexpr uint32_t kClipHeight = 32;
inline constexpr uint64_t kClipFrames = 90;

// The sRGB colour of frame n.
inline std::array<uint8_t, 3> clip_colour(uint64_t n) {
  return {static_cast<uint8_t>(n), static_cast<uint8_t>(255 - n), static_cast<uint8_t>(n * 7)};
}

// The colour a decoded frame n shows: the clip colour through the Display P3 table.
inline std::array<uint8_t, 3> decoded_colour(uint64_t n) {
  auto c = clip_colour(n);
  const std::vector<uint8_t>* table = image::srgb_to_display_p3_table();
  if (table == nullptr) return c;
  const size_t i = (size_t{c[0]} * 65536 + size_t{c[1]} * 256 + c[2]) * 3;
  return {(*table)[i], (*table)[i + 1], (*table)[i + 2]};
}

// The frame whose pixels all show frame n's colour; -1 when they show no single frame.
inline int64_t frame_shown(const std::vector<uint8_t>& px) {
  if (px.size() < 4) return -1;
  for (size_t i = 4; i < px.size(); i += 4) {
    if (px[i] != px[0] || px[i + 1] != px[1] || px[i + 2] != px[2]) return -1;
  }
  for (uint64_t n = 0; n < 256; ++n) {
    auto c = decoded_colour(n);
    if (c[0] == px[0] && c[1] == px[1] && c[2] == px[2]) return static_cast<int64_t>(n);
  }
  return -1;
}

inline void run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::run_process(argv);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->exit_code, 0) << r->stderr_text;
}

// Writes the identity clip to `path` (mp4, 30 fps).
inline void make_identity_clip(const std::filesystem::path& path, uint64_t frames = kClipFrames) {
  const std::filesystem::path raw = path.string() + ".rgb";
  {
    std::ofstream out(raw, std::ios::binary);
    std::vector<char> frame(size_t{kClipWidth} * kClipHeight * 3);
    for (uint64_t n = 0; n < frames; ++n) {
      auto c = clip_colour(n);
      for (size_t i = 0; i < frame.size(); i += 3) {
        frame[i] = static_cast<char>(c[0]);
        frame[i + 1] = static_cast<char>(c[1]);
        frame[i + 2] = static_cast<char>(c[2]);
      }
      out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }
  }
  run_ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "64x32", "-r", "30", "-i", raw.string(),
              "-c:v", "libx264rgb", "-qp", "0", "-g", "12", "-sc_threshold", "0", "-bf", "2", path.string()});
  std::filesystem::remove(raw);
}

// Debian's executables, found by their configured paths only.
inline video::SidecarLocations debian_sidecars() {
  video::SidecarLocations locations;
  locations.current_executable = [] { return std::optional<std::filesystem::path>(); };
  return locations;
}

// The same with FFmpeg replaced by `ffmpeg`.
inline video::SidecarLocations sidecars_with_ffmpeg(const std::filesystem::path& ffmpeg) {
  video::SidecarLocations locations = debian_sidecars();
  locations.configured_ffmpeg = ffmpeg;
  return locations;
}

inline std::string open_clip(VideoSourceStore& store, const std::filesystem::path& clip,
                             const video::SidecarLocations& locations = debian_sidecars()) {
  auto opened = open_video_source(store, locations, clip.string());
  EXPECT_TRUE(opened) << (opened ? "" : opened.error());
  return opened ? opened->id : std::string();
}

// Waits for `done` (a guard against a hang, not a speed check: 30 s).
inline bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline size_t line_count(const std::filesystem::path& file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

inline std::filesystem::path fake(const std::string& name) {
  return std::filesystem::path(QV_SOURCE_DIR) / "tests/video/video_source/fakes" / name;
}

// Sets an environment variable for one test.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* name_;
};

// A suite whose tests share one identity clip, made once per suite.
class IdentityClipSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new quorvane::testing::TempDir();
    clip_ = new std::filesystem::path(*dir_ / "identity.mp4");
    make_identity_clip(*clip_);
  }
  static void TearDownTestSuite() {
    delete clip_;
    delete dir_;
    clip_ = nullptr;
    dir_ = nullptr;
  }
  inline static quorvane::testing::TempDir* dir_ = nullptr;
  inline static std::filesystem::path* clip_ = nullptr;
};

}  // namespace quorvane::video::video_source::testing
