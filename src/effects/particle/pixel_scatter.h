// The CPU pixel scatter: every source pixel is thrown along its direction (explode from the
// centre, a noise angle field, gravity with jitter, or one direction) by a seeded length,
// landing colours are summed in integers and each cell shows their rounded mean; cells where
// nothing landed show the gap mode. The GPU program computes the same sums with integer
// atomics, so both give the same bytes wherever they place a pixel in the same cell.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gpu/particle/particle_blocks.h"

namespace quorvane::effects::particle {

// The low 24 bits of the pixel hash as 0..1, for the pixel (x, y) and a salted seed.
float ps_hash01(uint32_t x, uint32_t y, uint32_t seed);
// Gradient noise at (x, y), in about -0.7..0.7.
float scatter_noise(float x, float y, uint32_t seed);

// The landing cell of source pixel (x, y); false when it lands outside the frame.
bool scatter_target(const gpu::ScatterParams& p, uint32_t x, uint32_t y, uint32_t& tx,
                    uint32_t& ty);

// The scattered frame. Checks render cancellation once, before scattering.
std::expected<std::vector<uint8_t>, std::string> cpu_pixel_scatter(
    std::span<const uint8_t> pixels, const gpu::ScatterParams& p);

}  // namespace quorvane::effects::particle
