// Glass tiles: a grid of tiles, each shifted and turned by its own hashed amount, with a gap
// colour between them and a lit bevel (key light, specular highlight, tint and colour
// dispersion) along their edges. The shared per-pixel GPU program draws it (kernel 13);
// `glass_tiles_cpu` computes the same function on the CPU, tile for tile, as the reference.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/glass_tiles/glass_tiles_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

inline constexpr uint32_t kGlassTilesKernel = 13;

// The kernel's block. Percent tile widths are of the frame's width, heights of its height;
// the other lengths of the shorter side.
runtime::PerPixelParams glass_tiles_resident_params(const GlassTilesParameters& p, uint32_t width,
                                                    uint32_t height);

std::vector<uint8_t> glass_tiles_cpu(std::span<const uint8_t> pixels, uint32_t width,
                                     uint32_t height, const runtime::PerPixelParams& block);

// The runner: the GPU pass, failing with "Glass Tiles: GPU dispatch failed (<error>)".
std::expected<std::vector<uint8_t>, std::string> run_glass_tiles(std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height,
                                                                 const GlassTilesParameters& p);

}  // namespace quorvane::effects
