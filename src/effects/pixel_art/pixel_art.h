// The pixel-art effect ("texture" / "pixel_art"): no pass of its own. The record becomes a
// dither record (ordered palette dithering on a coarse pitch grid, downsampled) and the
// dither effect renders it, with its own GPU-first routing; its result or failure is the
// pixel-art result.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/dither/dither_parameters.h"
#include "effects/pixel_art/pixel_art_parameters.h"

namespace quorvane::effects {

DitherParameters pixel_art_resident_params(const PixelArtParameters& p, uint32_t width,
                                           uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_pixel_art(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const PixelArtParameters& p);

}  // namespace quorvane::effects
