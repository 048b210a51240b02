// Crystal facets as a kernel of the shared per-pixel GPU program (kernel 40): Voronoi facets,
// each tilted by a hashed normal that refracts and lights it, with lit, refracting bevels along
// the facet edges. `crystal_facets_cpu` computes the same function on the CPU, facet for
// facet, as the reference the GPU must match.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

inline constexpr uint32_t kCrystalFacetsKernel = 40;
inline constexpr uint32_t kSaltMagnitude = 0xAD90777Du;

// a = (facet size px, jitter, refraction px, bevel px), b = (dispersion px, relief, light
// angle radians, specular), c = (ambient, edge intensity, seed bits, -).
std::vector<uint8_t> crystal_facets_cpu(std::span<const uint8_t> pixels, uint32_t width,
                                        uint32_t height, const runtime::PerPixelParams& block);

}  // namespace quorvane::effects
