// Chromatic aberration in its spectral form: taps along an aberration ray (radial from a
// centre, or one fixed direction) weighted by a smooth spectral response in linear light, on
// the GPU only (gpu/optics/enhanced_chromatic); without a GPU the effect fails with the GPU
// context's own text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/optics/optics_parameters.h"
#include "gpu/optics/enhanced_chromatic.h"

namespace quorvane::effects {

// The sample cap of a render quality tier 0..4: 16, 32, 128, 192, 256.
uint32_t chromatic_sample_cap(uint8_t quality_tier);

// The pass block. "continuous" and "transmission" take `samples` within the cap and 256 (0
// gives 1), with jitter 0.35 above 3 samples; every other sample mode the three-tap split.
gpu::EnhancedChromaticParams resolve_chromatic_aberration_params(
    const ChromaticAberrationParameters& p, uint32_t width, uint32_t height, uint32_t sample_cap);

std::expected<std::vector<uint8_t>, std::string> run_chromatic_aberration(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const ChromaticAberrationParameters& p, uint32_t sample_cap);

}  // namespace quorvane::effects
