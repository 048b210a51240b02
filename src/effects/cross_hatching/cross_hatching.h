// The cross-hatching effect ("texture" / "cross_hatching"): the cross-hatching pass of the
// GPU core on an uploaded copy of the frame, and on any GPU failure its CPU twin
// `cross_hatching_cpu` over the rows of the frame. `resolve_cross_hatching_params` packs the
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

// The pass's per-pixel rule on the CPU (the same arithmetic in 32-bit floats, rounding half
// to even where the program rounds, channels truncated), on the data-parallel pool.
std::vector<uint8_t> cross_hatching_cpu(std::span<const uint8_t> pixels,
                                        const gpu::CrossHatchingParams& block);

// An empty frame gives empty bytes; a wrong length fails with "cross_hatching input size
// mismatch: ..."; a GPU failure (no context, programs or readback) runs the CPU twin.
std::expected<std::vector<uint8_t>, std::string> apply_cross_hatching(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const CrossHatchingParameters& p);

}  // namespace quorvane::effects
