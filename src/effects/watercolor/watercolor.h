// The watercolour effect ("filter" / "watercolor"): GPU only, the watercolour chain on an
// uploaded copy of the frame. `watercolor_params` resolves the record (the bleed radius with
// its unit, every amount in its range) for the CPU-visible runner and the resident path.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/watercolor/watercolor_parameters.h"
#include "gpu/watercolor/watercolor_pass.h"

namespace quorvane::effects {

struct WatercolorResolved {
  gpu::WatercolorParams block;
  uint32_t blur_radius = 0;  // pixels, 0..48
};

// `noise_octaves` is the render's quality level (the plan's quality level).
WatercolorResolved watercolor_params(const WatercolorParameters& p, uint32_t width,
                                     uint32_t height, uint32_t noise_octaves);

// "Watercolor: image dimensions overflow", "Watercolor: image size mismatch (...)", a copy
// of an empty frame, or the GPU context's, the programs' or the chain's error unchanged.
std::expected<std::vector<uint8_t>, std::string> run_watercolor(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const WatercolorParameters& p,
                                                                uint32_t noise_octaves);

}  // namespace quorvane::effects
