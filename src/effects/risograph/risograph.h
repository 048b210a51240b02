// The risograph effect ("texture" / "risograph"): GPU only. `risograph_params` turns the
// record into the risograph pass's block (inks from a built-in palette or a gradient,
// registration offsets by direction, phase and seeded chaos, every value in its range);
// `pack_risograph_print_params` adds the press-model fields; the runner uploads, runs the
// pass and reads back, failing with the GPU context's or the program's error text unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/risograph/risograph_parameters.h"
#include "gpu/press/risograph_pass.h"

namespace quorvane::effects {

// The block with the press-model fields zero (enhanced mode off).
gpu::RisographParams risograph_params(const RisographParameters& p, uint32_t width,
                                      uint32_t height);

// The whole block: enhanced mode on, the caller's quality octaves and the print values.
gpu::RisographParams pack_risograph_print_params(const RisographParameters& p, uint32_t width,
                                                 uint32_t height, uint32_t quality_octaves);

// An empty frame gives empty bytes; a wrong length fails with "risograph input size
// mismatch: expected ...".
std::expected<std::vector<uint8_t>, std::string> run_risograph(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const RisographParameters& p,
                                                               uint32_t quality_octaves);

}  // namespace quorvane::effects
