#pragma once
// Drawing a picture over a frame: fit it inside the frame keeping its aspect (letterboxed,
// centred), apply the layer's `Transform`, sample bilinearly and composite with the
// straight-alpha "over" rule. Frames and images are straight-alpha RGBA8, rows top to
// bottom; results are new frames of the frame's size. Colours are truncated, not rounded.
//
// Transform here: translate in fractions of the frame ((0.5, 0.5) centres the picture),
// scale with 1 the fitted size (negative mirrors about the pivot), anchor in fractions of
// the fitted rectangle (the pivot of rotation and scale), rotate in degrees, clockwise on
// screen. Rows run on the data-parallel pool, one task per row.

#include <cstdint>
#include <span>
#include <vector>

#include "effects/transform/transform.h"

namespace quorvane::effects {

// Fits and composites; the identity transform on a picture of the frame's size takes the
// exact paths (an all-zero frame becomes the picture; otherwise `composite_image_over`).
// A picture with a side of 0 or the wrong byte length leaves the frame unchanged.
std::vector<uint8_t> draw_image_layer(std::span<const uint8_t> frame, uint32_t width,
                                      uint32_t height, std::span<const uint8_t> image,
                                      uint32_t image_width, uint32_t image_height,
                                      const Transform& transform);

// Composites into the explicit rectangle (ox, oy, dw, dh) in frame pixels, where the picture
// lies before the transform.
std::vector<uint8_t> place_image_rect(std::span<const uint8_t> frame, uint32_t width,
                                      uint32_t height, std::span<const uint8_t> image,
                                      uint32_t image_width, uint32_t image_height,
                                      const Transform& transform, double ox, double oy, double dw,
                                      double dh);

// Pixel-aligned composite of an image of the frame's size, without resampling.
std::vector<uint8_t> composite_image_over(std::span<const uint8_t> frame,
                                          std::span<const uint8_t> image);

}  // namespace quorvane::effects
