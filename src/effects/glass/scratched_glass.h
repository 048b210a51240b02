// Scratched glass: three layers of fine scratches across the image, each refracting,
// dispersing and catching the light, with a haze toward the tint, drawn by the shared
// per-pixel GPU program (kernel 42); a GPU failure ends the effect with "Scratched Glass
// requires a GPU adapter: " and the GPU's text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/glass/glass_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

inline constexpr uint32_t kScratchedGlassKernel = 42;

// a = (angle, density, length px >= 1, width px >= 0.35), b = (roughness, refraction px,
// dispersion x refraction x 0.85, specular), c = (haze, light angle, ambient, seed bits),
// d = the tint as bytes.
runtime::PerPixelParams scratched_glass_resident_params(const ScratchedGlassParameters& p,
                                                        uint32_t width, uint32_t height);
// No haze, and no scratches or nothing that shows them.
bool scratched_glass_is_identity(const runtime::PerPixelParams& block);

std::expected<std::vector<uint8_t>, std::string> run_scratched_glass(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const ScratchedGlassParameters& p);

}  // namespace quorvane::effects
