// The frame of the GPU-only relief effects (mosaic, shape grid, paper rip) on the tile relief
// program: size check, a copy of an empty frame, the pass, and "<label> requires a GPU
// adapter: " with the GPU's text when the pass fails; and their resident arm, which records
// the pass on the GPU-resident input (declining as the one-pass arms do, or without the
// program, so that the CPU-visible path reports the GPU's text).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

std::expected<std::vector<uint8_t>, std::string> run_tile_relief(
    std::string_view label, std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const runtime::PerPixelParams& block);

// `block(width, height)` gives the resolved block of the resident input's size.
ResidentResult run_tile_relief_resident(
    const ResidentArmCall& call,
    const std::function<runtime::PerPixelParams(uint32_t, uint32_t)>& block);

}  // namespace quorvane::effects
