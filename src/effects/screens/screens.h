// The screens effect (effect type "screens"): a display simulation run as the GPU screens
// chain; there is no CPU path. `screens_resident_params` resolves the record into the chain's
// block (device, stage bits, clamped and unit-resolved values, the tube's fill scale) for
// both the CPU-visible runner and the resident executor.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/screens/screens_parameters.h"
#include "gpu/screens/screens_pass.h"

namespace quorvane::effects {

// "ntsc" 1, "vhs" 2, "led_lcd" 3, "scanlines" 4, any other text 0 (CRT).
uint32_t screens_device_code(std::string_view effect_type);

// The scale s with s (1 + L s^2) = 1 for L = curvature x the farthest corner's squared
// normalised distance, so that a curved tube fills the frame; 1 without curvature.
float screens_geometry_scale(float curvature, float center_x, float center_y);

gpu::ScreensParams screens_resident_params(uint32_t device, const ScreensParameters& p,
                                           uint32_t width, uint32_t height);

// "Screens: image size mismatch (...)" on a wrong length; a copy of an empty frame; without
// a GPU "Screens requires a GPU adapter (<error>)".
std::expected<std::vector<uint8_t>, std::string> run_screens(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             const ScreensParameters& p);

}  // namespace quorvane::effects
