// The procedural texture effect ("procedural"): a built-in pattern or four expressions of
// the expression language (texture_expression.h), evaluated on the GPU; there is no CPU
// path, so a machine without a GPU gets the GPU context's error.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/procedural_texture/procedural_texture_parameters.h"
#include "gpu/procedural_texture/procedural_texture_pass.h"

namespace quorvane::effects {

// 1 interference, 2 moire, 3 radialRings, 4 lumaThreshold, 5 noiseWarp, 6 scanlines,
// 7 polarSwirl; any other name 0 (the expressions).
uint32_t procedural_kernel_id(std::string_view preset);

// The pass's block for a frame of width x height (programs not yet placed).
gpu::ProceduralTextureBlock procedural_texture_block(const ProceduralTextureParameters& p,
                                                     uint32_t width, uint32_t height);

// The four channel programs of the record, compiled R, G, B, A (the first error wins).
std::expected<gpu::ProceduralPrograms, std::string> compile_procedural_programs(
    const ProceduralTextureParameters& p);

// The pass on a GPU-resident source of width x height on the shared context.
std::expected<gpu::LayerBuffer, std::string> procedural_texture_resident(
    const ProceduralTextureParameters& p, uint32_t width, uint32_t height,
    const gpu::LayerBuffer& source);

std::expected<std::vector<uint8_t>, std::string> run_procedural(std::span<const uint8_t> frame,
                                                                uint32_t width, uint32_t height,
                                                                const ProceduralTextureParameters& p);

}  // namespace quorvane::effects
