// The resident arm of the GPU-only kinds whose kernels are programs of the pipeline table on
// the per-pixel block (3D shatter, plastic wrap, cracked ice, the material finishes, the
// cell, tile, shard, reed and scratch kernels): it
// declines as the one-pass arms do (the CPU-visible path then runs and reports the GPU's
// text), hands the input back when the block draws nothing, and otherwise records the pass
// on the GPU-resident input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

// `block(width, height)` gives the resolved block of the resident input's size;
// `draws_nothing(block)` the kind's nothing-to-draw test.
ResidentResult run_block_program_resident(
    const ResidentArmCall& call, std::string_view program,
    const std::function<runtime::PerPixelParams(uint32_t, uint32_t)>& block,
    const std::function<bool(const runtime::PerPixelParams&)>& draws_nothing);

// The same for a kernel of the shared per-pixel program, whose pass is recorded into the
// walk's open resident batch (or a batch of the arm's own); `block` gives none when the
// kind draws nothing (the input is handed back).
ResidentResult run_per_pixel_program_resident(
    const ResidentArmCall& call,
    const std::function<std::optional<runtime::PerPixelParams>(uint32_t, uint32_t)>& block);

}  // namespace quorvane::effects
