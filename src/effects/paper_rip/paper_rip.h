// Paper rip: the frame torn along a jagged line; one side stays, the other shows the backing
// colour, and the torn border carries paper fibres, a darkened band and a lit fold. Drawn on
// the GPU (tile relief program, kernel 45); without a GPU the effect fails with
// "Paper Rip requires a GPU adapter: " and the GPU's text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/paper_rip/paper_rip_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

inline constexpr uint32_t kPaperRipKernel = 45;

// a = (position 0..1, angle radians, frequency, keep side 1 below / 0 above), b = (jaggedness
// px, micro jitter px, fibre width px >= 0, fibre density 0..1), c = (fibre frequency, edge
// darken strength 0..1, edge darken width px >= 0, seed bits), d = fibre colour, e = backing
// colour (0..255), f = (fold relief 0..1, fold light angle radians, fold specular 0..1, 0).
runtime::PerPixelParams paper_rip_resident_params(const PaperRipParameters& p, uint32_t width,
                                                  uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_paper_rip(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const PaperRipParameters& p);

}  // namespace quorvane::effects
