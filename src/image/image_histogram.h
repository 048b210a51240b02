#pragma once
// Red, green, blue and luminance histograms of RGBA8 pixels. Alpha is not looked at.

#include <array>
#include <cstdint>
#include <span>

namespace quorvane::image {

struct RgbaHistogram {
  std::array<uint32_t, 256> red{};
  std::array<uint32_t, 256> green{};
  std::array<uint32_t, 256> blue{};
  std::array<uint32_t, 256> luminance{};
};

// Luminance bin: min(255, round(0.2126 R + 0.7152 G + 0.0722 B)) in single precision,
// halves away from zero.
uint8_t luminance_bin(uint8_t r, uint8_t g, uint8_t b);

// Counts pixels [first, last) of `rgba` into `out` (the chunk kernel).
void count_rgba_histograms(std::span<const uint8_t> rgba, size_t first, size_t last,
                           RgbaHistogram& out);

// Whole pixels only (a trailing partial pixel is ignored); chunks of at least 65536 pixels
// counted on the data-parallel pool and summed.
RgbaHistogram compute_rgba_histogram(std::span<const uint8_t> rgba);

}  // namespace quorvane::image
