// Reeded glass: parallel lens strips that displace the image across the strips (with a colour
// dispersion) and light their ridged surface, drawn by the shared per-pixel GPU program
// (kernel 15); a GPU failure ends the effect with "Reeded glass: GPU dispatch failed (" and
// the GPU's text and ")".
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/glass/glass_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

inline constexpr uint32_t kReededGlassKernel = 15;

// a = (amount px, angle radians, reed width px >= 1, profile 0 cylindrical / 1 round / 2
// sawtooth), b = (dispersion, surface depth, light cos, light sin), c = (specular, surface
// mode 0 reeds / 1 lenticular / 2 grid, ambient, ridge sharpness).
runtime::PerPixelParams reeded_glass_resident_params(const ReededGlassParameters& p,
                                                     uint32_t width, uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_reeded_glass(std::span<const uint8_t> pixels,
                                                                  uint32_t width, uint32_t height,
                                                                  const ReededGlassParameters& p);

}  // namespace quorvane::effects
