// Path antialiasing on the CPU: where the sorted frame differs from the unsorted source,
// boundary pixels are blended (red, green, blue only) toward a directional average of their
// 3 × 3 neighbourhood. Coordinates outside the frame read the nearest edge pixel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "effects/pixel_sort/pixel_sort_parameters.h"

namespace quorvane::effects {

// How much sorting changed pixel i: max(luma change / 255, colour change / 765 × 0.7), at
// most 1. Both frames must hold at least 4(i + 1) bytes.
float change_mask_weight(std::span<const uint8_t> source, std::span<const uint8_t> sorted, size_t i);
float sample_change_mask(std::span<const float> mask, uint32_t width, uint32_t height, int32_t x, int32_t y);
uint32_t sample_rgba_clamped(std::span<const uint8_t> frame, uint32_t width, uint32_t height, int32_t x,
                             int32_t y);

// The output pixel i of the antialiased frame (packed, red in the low byte).
uint32_t pixel_sort_kernel(std::span<const float> mask, std::span<const uint8_t> sorted, uint32_t width,
                           uint32_t height, float strength, size_t i);

// The whole pass; `path_antialias` is the record's percent value. A copy of the sorted bytes
// when the strength is 0, the frame is empty or either length differs from width × height × 4.
std::vector<uint8_t> antialias_sorted_paths_cpu(std::span<const uint8_t> source,
                                                std::span<const uint8_t> sorted, uint32_t width,
                                                uint32_t height, float path_antialias);

// The last stage of the pixel sort: the antialiased sorted frame (the sorted bytes as they are
// when the input does not match the record's size), on the GPU when one exists (a failed pass
// logs a warning and the CPU computes it).
std::vector<uint8_t> finish_pixel_sort_output(const PixelSortParameters& resolved,
                                              std::span<const uint8_t> input,
                                              std::vector<uint8_t> sorted);

}  // namespace quorvane::effects
