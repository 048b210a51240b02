// The material finishes: holographic foil, liquid chrome, topographic relief and neon tube
// bloom, one GPU program (kernel 48) for all four, the record's `effectType` choosing the
// finish. There is no CPU kernel: a GPU failure ends the effect with "Material FX requires a
// GPU adapter: " and the GPU's text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/material/material_fx_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

inline constexpr uint32_t kMaterialFxKernel = 48;

// 1 for "liquid_chrome" and "molten_metal", 2 for "topographic_relief" and "height_map_ink",
// 3 for "neon_tube_bloom", 0 (holographic foil) for any other text.
uint32_t material_fx_mode(std::string_view effect_type);

// a = (mode, mix 1, scale px, seed bits); b, c and d the chosen finish's values with their
// units resolved (percent of the shorter side) and their limits applied.
runtime::PerPixelParams liquid_chrome_resident_params(const MaterialFxParameters& p,
                                                      uint32_t width, uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_liquid_chrome(std::span<const uint8_t> pixels,
                                                                   uint32_t width, uint32_t height,
                                                                   const MaterialFxParameters& p);

}  // namespace quorvane::effects
