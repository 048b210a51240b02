// The reaction fusion effect ("reaction_fusion"): a procedural material field rendered and
// mapped onto the frame by the GPU material passes; there is no CPU path, so without a GPU
// the effect fails with the GPU context's error.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/reaction_fusion/reaction_fusion_parameters.h"
#include "gpu/reaction_fusion/reaction_fusion_pass.h"

namespace quorvane::effects {

// Pattern codes of `style`: 0 cells/spots/solitons, 1 veils/stripes/labyrinth (and any other
// name), 2 coral, 3 nerve/spiral/target/pulses/mitosis/fibrillation, 4 chaos/plasma, 5 bloom,
// 6 stone/marble/veined_stone, 7 rings/wood/woodgrain, 8 magma/lava/molten,
// 9 pool/caustic/caustics, 10 topo/contours/topographic/topographic_relief.
uint32_t reaction_fusion_pattern_code(std::string_view style);

struct ReactionFusionGpuParams {
  gpu::PatternParams block;
  gpu::FusionColorTable lut{};
};
ReactionFusionGpuParams reaction_fusion_pattern_params(const ReactionFusionParameters& p,
                                                       uint32_t width, uint32_t height);

std::expected<std::vector<uint8_t>, std::string> apply_reaction_fusion(
    std::span<const uint8_t> frame, uint32_t width, uint32_t height,
    const ReactionFusionParameters& p);

}  // namespace quorvane::effects
