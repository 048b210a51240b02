// The material block of the glass surface kinds ("frosted_glass", "caustic_glass",
// "crystal_facets", "drops") read straight from the effect's JSON parameters, and the glass
// material pass of the height-field route that draws it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "gpu/glass/height_material.h"
#include "json/value.h"

namespace quorvane::effects {

// The block for one kind at width x height with at most `sample_budget` transmission taps,
// or "Unsupported height material `<kind>`". Bad values fall back to defaults or clamp.
// Lengths given in pixels are drawn at `render_scale` (a reduced preview shows them at the
// size they have in the full render); lengths in percent and the relief strengths keep their
// value.
std::expected<gpu::HeightMaterialParams, std::string> resolve_glass_material_params(
    std::string_view kind, const json::Value& parameters, uint32_t width, uint32_t height,
    uint32_t sample_budget, float render_scale = 1.0f);

}  // namespace quorvane::effects
