// Light elevation: the image's BT.601 luminance read as relief and lit by a directional light
// above the plane, drawn by the shared per-pixel GPU program (kernel 36); there is no CPU
// kernel, so a GPU failure ends the effect with "Light Elevation requires a GPU adapter: ".
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/light/light_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

inline constexpr uint32_t kLightElevationKernel = 36;

// a = (light direction x, y, z, height scale >= 0), b = (ambient, 1 - ambient, intensity
// 0..8, colour blend 0..1), c = the light colour in 0..1.
runtime::PerPixelParams light_elevation_resident_params(const LightElevationParameters& p,
                                                        uint32_t width, uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_light_elevation(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const LightElevationParameters& p);

}  // namespace quorvane::effects
