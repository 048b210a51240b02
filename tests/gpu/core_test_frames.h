// Small synthetic frames for the GPU core's tests: smooth colour ramps with some edges and
// an alpha that varies per pixel, so blurs, convolutions and keys all have work to do.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvane::gpu::testing {

inline std::vector<uint8_t> ramp_frame(uint32_t width, uint32_t height) {
  std::vector<uint8_t> px(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &px[(size_t{y} * width + x) * 4];
      p[0] = static_cast<uint8_t>((x * 255) / std::max(width - 1, 1u));
      p[1] = static_cast<uint8_t>((y * 255) / std::max(height - 1, 1u));
      p[2] = static_cast<uint8_t>(((x / 3 + y / 2) % 2) ? 230 : 20);
      p[3] = static_cast<uint8_t>(255 - ((x * 7 + y * 13) % 96));
    }
  }
  return px;
}

struct FrameSize {
  uint32_t width, height;
};
inline constexpr FrameSize kTwinSizes[] = {{1, 1}, {17, 13}, {64, 48}};

}  // namespace quorvane::gpu::testing
