// The puppet warp effect: the pin-deformed mesh rendered by the GPU puppet-warp pass. There
// is no CPU rasteriser; without a GPU the effect fails with the GPU's error text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/puppet_warp/puppet_warp_parameters.h"

namespace quorvane::effects {

// "Puppet Warp image data size mismatch" for a frame of the wrong length; a copy of the
// input when nothing moves; "RENDER_CANCELLED:Puppet Warp cancelled" when the render was
// cancelled before the GPU run.
std::expected<std::vector<uint8_t>, std::string> apply_puppet_warp(std::span<const uint8_t> pixels,
                                                                   uint32_t width, uint32_t height,
                                                                   const PuppetWarpParameters& p);

}  // namespace quorvane::effects
