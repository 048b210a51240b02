// The cross-hatching effect ("texture" / "cross_hatching"): GPU only, the cross-hatching pass
// of the GPU core on an uploaded copy of the frame. `resolve_cross_hatching_params` packs the
// pass's block for both paths.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/cross_hatching/cross_hatching_parameters.h"
#include "gpu/cross_hatching/cross_hatching_pass.h"

namespace quorvane::effects {

gpu::CrossHatchingParams resolve_cross_hatching_params(const CrossHatchingParameters& p,
                                                       uint32_t width, uint32_t height);

// An empty frame gives empty bytes; a wrong length fails with "cross_hatching input size
// mismatch: ..."; without a GPU the context's or the programs' error text, unchanged.
std::expected<std::vector<uint8_t>, std::string> apply_cross_hatching(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const CrossHatchingParameters& p);

}  // namespace quorvane::effects
