// A small RGBA frame for the cell and tile kernels: gradients in red and green, a pattern
// in blue and some half-transparent pixels, so coverage-weighted sampling is exercised.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvane::effects::testing {

inline std::vector<uint8_t> tess_test_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
      p[3] = (x + y) % 5 == 0 ? 120 : 255;
    }
  }
  return px;
}

}  // namespace quorvane::effects::testing
