#pragma once
// Files for the relink tests: PNGs, FIFOs, .cube tables and clips made by the real FFmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/assets/asset_commands.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace quorvane::commands::relink::testing {

namespace fs = std::filesystem;

inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A width x height PNG whose pixel (x, y) is (40x + 10, 60y + 20, 200, 255), saturated
// colours that a Display P3 to sRGB conversion changes.
inline std::vector<uint8_t> gradient_png(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      rgba.insert(rgba.end(), {static_cast<uint8_t>(40 * x + 10), static_cast<uint8_t>(60 * y + 20),
                               200, 255});
    }
  }
  auto png = assets::encode_rgba_png(rgba, width, height);
  EXPECT_TRUE(png.has_value());
  return png.value_or(std::vector<uint8_t>{});
}

inline fs::path make_png(const quorvane::testing::TempDir& dir, const std::string& name,
                         uint32_t width, uint32_t height) {
  const fs::path path = dir / name;
  write_bytes(path, gradient_png(width, height));
  return path;
}

inline fs::path make_fifo(const quorvane::testing::TempDir& dir, const std::string& name) {
  const fs::path path = dir / name;
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

// An identity 2x2x2 table.
inline fs::path make_cube(const quorvane::testing::TempDir& dir, const std::string& name) {
  const fs::path path = dir / name;
  write_text(path, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  return path;
}

// A clip of the lavfi testsrc2 pattern, made by the real FFmpeg.
inline fs::path make_clip(const quorvane::testing::TempDir& dir, const std::string& name,
                          const std::string& size = "64x48", int frames = 40, int rate = 20) {
  const fs::path path = dir / name;
  auto run = platform::run_process(
      {"/usr/bin/ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
       "testsrc2=size=" + size + ":rate=" + std::to_string(rate), "-frames:v",
       std::to_string(frames), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "10",
       path.string()});
  EXPECT_TRUE(run.has_value());
  if (run) {
    EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  }
  return path;
}

}  // namespace quorvane::commands::relink::testing
