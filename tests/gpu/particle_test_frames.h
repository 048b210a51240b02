// The photo-like frame of the particle tests: smooth ramps, a fine texture, a coarse
// checker and a half-transparent column every 17 pixels.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvane::gpu::testing {

inline std::vector<uint8_t> particle_photo(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(40 + 180 * x / w);
      p[1] = static_cast<uint8_t>(30 + 150 * y / h + ((x * 13 + y * 7) % 11));
      p[2] = static_cast<uint8_t>(90 + 60 * ((x / 8 + y / 8) % 2));
      p[3] = static_cast<uint8_t>(x % 17 == 0 ? 128 : 255);
    }
  }
  return px;
}

// Writes a frame for a look (NAME.rgba, raw RGBA8) into $QV_PARTICLE_SHOTS when that is set.
inline void dump_particle_frame(const std::string& name, const std::vector<uint8_t>& px) {
  const char* dir = std::getenv("QV_PARTICLE_SHOTS");
  if (dir == nullptr || *dir == 0) return;
  std::filesystem::create_directories(dir);
  std::ofstream(std::filesystem::path(dir) / (name + ".rgba"), std::ios::binary)
      .write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
}

}  // namespace quorvane::gpu::testing
