// The GPU-resident form of the warps that run on the per-pixel block (distortion, mirror
// tile, tiny planet, Droste, texture displacement): the block recorded with the warp program
// on the resident input.
#pragma once

#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

enum class WarpProgram : uint8_t { warp, texture_displacement };

// A new resident frame, or not resident when the input is not a GPU buffer or the program is
// unavailable.
ResidentResult run_warp_block_resident(const ResidentArmCall& call,
                                       const runtime::PerPixelParams& block,
                                       WarpProgram program = WarpProgram::warp);

}  // namespace quorvane::effects
