// Broken glass: Voronoi shards clustered around an impact point, radial cracks with highlight
// and shadow edges, gaps and shards that shift, turn and catch light. The image work is
// kernel 44 of the shared per-pixel GPU program; there is no CPU kernel, so a GPU failure ends
// the effect with "Broken Glass requires a GPU adapter: " and the GPU's text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/broken_glass/broken_glass_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

inline constexpr uint32_t kBrokenGlassKernel = 44;

// The kernel's block (lengths in pixels, angles in radians, colours as bytes 0..255).
runtime::PerPixelParams broken_glass_resident_params(const BrokenGlassParameters& p,
                                                     uint32_t width, uint32_t height);

// True when the block draws nothing: no crack geometry, or no visible change.
bool broken_glass_is_identity(const runtime::PerPixelParams& block);

std::expected<std::vector<uint8_t>, std::string> run_broken_glass(std::span<const uint8_t> pixels,
                                                                  uint32_t width, uint32_t height,
                                                                  const BrokenGlassParameters& p);

}  // namespace quorvane::effects
