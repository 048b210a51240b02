// Mosaic: flat-coloured tiles of a square, brick, hexagonal, diamond or studded-brick lattice,
// each shaded as a bevelled relief lit from one side, with colour fringes at the tile edges
// and a dark grout band, drawn on the GPU (tile relief program, kernel 19). Without a GPU
// the effect fails with "Mosaic requires a GPU adapter: " and the GPU's text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/mosaic/mosaic_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

inline constexpr uint32_t kMosaicKernel = 19;

// a = (block px >= 2, depth, bevel, dispersion), b = (light x, light y, grout 0..0.9,
// pattern 0 square / 1 brick / 2 hex / 3 diamond / 4 blocks).
runtime::PerPixelParams mosaic_resident_params(const MosaicParameters& p, uint32_t width,
                                               uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_mosaic(std::span<const uint8_t> pixels,
                                                            uint32_t width, uint32_t height,
                                                            const MosaicParameters& p);

}  // namespace quorvane::effects
