// The halftone effect ("texture" / "halftone"): GPU only. The record resolves into the
// halftone pass's block (the press model always on); the runner uploads the frame, runs the
// pass on its own encoder and reads the result back. Without a GPU it fails with the GPU
// context's or the program's error text unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/halftone/halftone_parameters.h"
#include "gpu/press/halftone_pass.h"

namespace quorvane::effects {

// The block of the CPU-visible and the resident path alike. `quality_octaves` is the render
// context's octave count (above 2 adds the fine paper-fibre octave).
gpu::HalftoneParams halftone_resident_params(const HalftoneParameters& p, uint32_t width,
                                             uint32_t height, uint32_t quality_octaves);

// A wrong length fails with "halftone input size mismatch: expected ..."; an empty frame
// gives empty bytes.
std::expected<std::vector<uint8_t>, std::string> run_halftone(std::span<const uint8_t> pixels,
                                                              uint32_t width, uint32_t height,
                                                              const HalftoneParameters& p,
                                                              uint32_t quality_octaves);

}  // namespace quorvane::effects
