// The "resolution" effect: the frame resampled to the target size (nearest, triangle or
// Lanczos-3), or, without fit-to-size, the canvas changed to that size around the centre
// with the uncovered area filled (solid colour, clamped or mirrored edge, or transparent).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/transform/resolution_parameters.h"

namespace quorvane::effects {

struct ResolutionFrame {
  std::vector<uint8_t> bytes;
  uint32_t width = 0, height = 0;
};

// Surrounding blanks and leading "#"s stripped; six hex digits are opaque, eight carry
// alpha; else opaque black.
std::array<uint8_t, 4> resolution_fill_color(std::string_view text);

// Separable triangle-filter resampling (support 1, widened when shrinking).
std::vector<uint8_t> resize_triangle(std::span<const uint8_t> pixels, uint32_t width,
                                     uint32_t height, uint32_t new_width, uint32_t new_height);

// The output pixel takes the source pixel whose area holds its centre.
std::vector<uint8_t> resize_nearest(std::span<const uint8_t> pixels, uint32_t width,
                                    uint32_t height, uint32_t new_width, uint32_t new_height);

// "Resolution: failed to read input image data" when a resize gets too few bytes.
std::expected<ResolutionFrame, std::string> apply_resolution(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             uint32_t source_width,
                                                             uint32_t source_height,
                                                             const ResolutionParameters& p,
                                                             float render_scale);

}  // namespace quorvane::effects
