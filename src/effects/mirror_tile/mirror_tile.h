// The mirror tile effect: the part of the frame before an axis kept and reflected onto the
// part after it, about a vertical axis ("horizontal"), a horizontal one ("vertical") or both
// ("quad"). Whole pixels are copied; the axis column or row repeats itself.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/mirror_tile/mirror_tile_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

struct ResolvedMirrorTile {
  uint8_t mode = 0;  // 0 horizontal, 1 vertical, 2 quad
  float cx = 0, cy = 0;
};

// "Unknown mirror mode: X" for any other mode text.
std::expected<ResolvedMirrorTile, std::string> mirror_tile_resident_params(
    const MirrorTileParameters& p, uint32_t width, uint32_t height);

// The block of the GPU warp program (kernel 3): a = (axis x, axis y, 0, mode).
runtime::PerPixelParams mirror_tile_block(const ResolvedMirrorTile& r, uint32_t width,
                                          uint32_t height);

void mirror_tile_kernel(uint32_t y, std::span<uint8_t> out_row, uint32_t width, uint32_t height,
                        const ResolvedMirrorTile& r, std::span<const uint8_t> source);

// "Mirror tile: image size mismatch (N vs E)", then the mode check.
std::expected<std::vector<uint8_t>, std::string> run_mirror_tile(std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height,
                                                                 const MirrorTileParameters& p);

}  // namespace quorvane::effects
