// Bokeh with a depth field: an aperture-shaped defocus whose radius follows the effect field
// "depthField" (0 sharp, 1 the full radius), with a rim-weighted highlight bloom, on the GPU
// only (gpu/bokeh); a GPU failure ends the effect with "Enhanced Bokeh requires a GPU
// adapter: " and the GPU's text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/bokeh/bokeh_parameters.h"
#include "gpu/bokeh/depth_bokeh.h"

namespace quorvane::effects {

struct ResolvedBokeh {
  float radius_px = 0;
  uint32_t shape_id = 0, sides = 0;  // 0 circle, 1 hexagon, 2 octagon, 3 blades
  float rotation = 0, threshold = 0, gain = 0, power = 0.1f, rim_strength = 0;
};

// None (nothing to draw) when the radius, limited to 64 px, is below 1 px.
std::optional<ResolvedBokeh> bokeh_resident_params(const BokehParameters& p, uint32_t width,
                                                   uint32_t height);

// The tap budget of a render quality tier 0..4: 16, 24, 48, 96, 256.
uint32_t bokeh_tap_budget(uint8_t quality_tier);

std::expected<std::vector<uint8_t>, std::string> run_bokeh(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, const BokehParameters& p,
    uint8_t quality_tier, std::span<const uint8_t> depth, uint32_t depth_width,
    uint32_t depth_height);

}  // namespace quorvane::effects
