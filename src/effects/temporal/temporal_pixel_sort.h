// The "temporal_pixel_sort" effect: only what moved since the previous frame is sorted, by
// the previous frame's luminance, in chunks of at most `interval` pixels along each row (or
// column). It runs on the GPU only.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/temporal/temporal_parameters.h"
#include "gpu/temporal/temporal_pixel_sort_pass.h"

namespace quorvane::effects {

gpu::TemporalPixelSortParams temporal_pixel_sort_params(const TemporalPixelSortParameters& p,
                                                        uint32_t width, uint32_t height);

// The size message, an unchanged copy without a usable previous frame (or for an empty
// frame), the GPU context's own error text without a GPU, else the sorted frame.
std::expected<std::vector<uint8_t>, std::string> run_temporal_pixel_sort(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const TemporalPixelSortParameters& p, const CpuFrame* previous);

}  // namespace quorvane::effects
