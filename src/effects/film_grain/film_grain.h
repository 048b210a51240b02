// The film grain effect: signed cell noise weighted by a tonal range and added to red, green
// and blue, as kernel 6 of the shared per-pixel GPU program. It has no CPU kernel: without a
// GPU it fails with "Film grain requires a GPU adapter: " and the GPU error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/film_grain/film_grain_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

// Kernel 6's block, or nothing when the intensity is 0 (the frame stays as it is); an
// unknown weighting fails with "Unknown weighting: " and the text.
std::expected<std::optional<runtime::PerPixelParams>, std::string> film_grain_resident_params(
    const FilmGrainParameters& p, uint32_t width, uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_film_grain(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const FilmGrainParameters& p);

}  // namespace quorvane::effects
