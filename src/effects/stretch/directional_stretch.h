// The directional stretch effect: pixels dragged along a direction (forward, backward, both
// ways or away from a centre) by a decaying gather, with a luminance gate and a chromatic
// split. GPU only: without a GPU it fails with "Directional Stretch requires a GPU adapter: ".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/stretch/directional_stretch_parameters.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::effects {

// Nothing to do for a distance below 0.001 px (checked before the mode); "Unknown
// directional stretch mode: X" for any other mode text; else the gather block.
std::expected<std::optional<gpu::DirStretchParams>, std::string>
directional_stretch_resident_params(const DirectionalStretchParameters& p, uint32_t width,
                                    uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_directional_stretch(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const DirectionalStretchParameters& p);

}  // namespace quorvane::effects
