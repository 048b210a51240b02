// The spot light: a round spot with a fully lit core and a fall-off, blended with the pixels,
// drawn by the shared per-pixel GPU program (kernel 35); there is no CPU kernel, so a GPU
// failure ends the effect with "Spot Light requires a GPU adapter: " and the GPU's text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/light/light_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

inline constexpr uint32_t kSpotLightKernel = 35;

// The kernel's block; none when the final intensity is below 0.0001 (nothing to draw). The
// radius in percent is of the frame's diagonal.
std::optional<runtime::PerPixelParams> spot_light_resident_params(const SpotLightParameters& p,
                                                                  uint32_t width,
                                                                  uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_spot_light(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const SpotLightParameters& p);

}  // namespace quorvane::effects
