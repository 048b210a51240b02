// Small RGBA8 frames for the glitch tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::effects::glitch::test {

// A frame whose pixels all differ: red ramps along x, green along y, blue mixes both; alpha
// varies too, so a kernel that moves alpha shows it.
inline std::vector<uint8_t> ramp_frame(uint32_t width, uint32_t height) {
  std::vector<uint8_t> f(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = f.data() + (static_cast<size_t>(y) * width + x) * 4;
      p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = static_cast<uint8_t>((x * 37 + y * 91) & 0xFF);
      p[3] = static_cast<uint8_t>(200 + (x + y) % 56);
    }
  }
  return f;
}

inline std::vector<uint8_t> flat_frame(uint32_t width, uint32_t height, uint8_t r, uint8_t g,
                                       uint8_t b, uint8_t a = 255) {
  std::vector<uint8_t> f(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < f.size(); i += 4) {
    f[i] = r;
    f[i + 1] = g;
    f[i + 2] = b;
    f[i + 3] = a;
  }
  return f;
}

inline const uint8_t* px(std::span<const uint8_t> f, uint32_t width, uint32_t x, uint32_t y) {
  return f.data() + (static_cast<size_t>(y) * width + x) * 4;
}

// The largest per-byte difference of two frames of one size.
inline int max_diff(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

}  // namespace quorvane::effects::glitch::test
