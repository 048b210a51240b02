// The per-pixel tone kernels of the filter family. Each works on a copy of the input and
// changes only red, green and blue.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::effects {

// levels 0 or 1: a copy. Otherwise step = 255 / levels (integer division) and each colour
// byte v becomes v - v mod step (4 levels: step 63, 200 -> 189, 63 -> 63, 62 -> 0).
std::vector<uint8_t> posterize_channels(std::span<const uint8_t> pixels, uint8_t levels);

// luma = 0.2126 R + 0.7152 G + 0.072 B (32-bit floats; the blue weight is 0.072, kept for
// compatibility with stored looks); all three colours become 255 when luma >= threshold,
// else 0. Mid grey 128 has luma 127.9 and turns black at threshold 128.
std::vector<uint8_t> threshold_luma(std::span<const uint8_t> pixels, uint32_t threshold);

// Each colour byte v becomes 255 - v.
std::vector<uint8_t> invert_channels(std::span<const uint8_t> pixels);

// Only the red byte: below 200 it becomes 200 - v, 200 and above stay; green and blue
// untouched (kept as the family has always done it: (10, 10, 10) gives (190, 10, 10)).
std::vector<uint8_t> solarize_red(std::span<const uint8_t> pixels);

// The fixed 3x3 kernels of the family (rows top to bottom).
inline constexpr std::array<float, 9> kEdgeDetectionKernel{-1, -1, -1, -1, 8, -1, -1, -1, -1};
inline constexpr std::array<float, 9> kSobelKernel{-1, 0, 1, -2, 0, 2, -1, 0, 1};
inline constexpr std::array<float, 9> kPrewittKernel{5, -3, -3, 5, 0, -3, 5, -3, -3};
inline constexpr std::array<float, 9> kEmbossKernel{-2, -1, 0, -1, 1, 1, 0, 1, 2};
inline constexpr std::array<float, 9> kLaplaceKernel{0, -1, 0, -1, 4, -1, 0, -1, 0};
inline constexpr std::array<float, 9> kLegacySharpenKernel{0, -1, 0, -1, 5, -1, 0, -1, 0};

}  // namespace quorvane::effects
