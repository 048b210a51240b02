// Plastic wrap and cracked ice: a procedural surface over the image (crinkled folds of
// plastic film; Voronoi cracks with branches, frost and caustics in ice) that refracts,
// disperses and lights it, drawn by the material surfaces GPU program (kernels 41 and 46).
// There is no CPU kernel: a GPU failure ends the effect with "Plastic Wrap requires a GPU
// adapter: " or "Cracked Ice requires a GPU adapter: " and the GPU's text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/glass/glass_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

inline constexpr uint32_t kPlasticWrapKernel = 41;
inline constexpr uint32_t kCrackedIceKernel = 46;

// The gradient gain that keeps the relief of a percent-sized pattern the same at every frame
// size (relative to a 1080-pixel frame): 1 unless `unit` is exactly "%"; then, with s the
// scale in pixels and m = min(width, height) / 1080, clamp(k s / m, lo, hi) x m / clamp(k s,
// lo, hi).
float material_relief_scale(std::string_view unit, float scale_px, uint32_t width,
                            uint32_t height, float k, float lo, float hi);

// a = (scale px >= 2, refraction px, tension angle, stretch), b = (crinkle, highlight,
// roughness, dispersion x refraction x 0.8), c = (haze, light angle, seed bits, tint red),
// d = (tint green, blue, alpha, relief scale).
runtime::PerPixelParams plastic_wrap_resident_params(const PlasticWrapParameters& p,
                                                     uint32_t width, uint32_t height);
// No refraction, dispersion, crinkle, highlight or haze.
bool plastic_wrap_is_identity(const runtime::PerPixelParams& block);

// a = (scale px >= 2, refraction px, crack width px, density), b = (branching, frost,
// absorption, caustics), c = (dispersion x refraction x 0.85, light angle, specular,
// ambient), d = tint bytes, e = (seed bits, relief, relief scale).
runtime::PerPixelParams cracked_ice_resident_params(const CrackedIceParameters& p, uint32_t width,
                                                    uint32_t height);

std::expected<std::vector<uint8_t>, std::string> run_plastic_wrap(std::span<const uint8_t> pixels,
                                                                  uint32_t width, uint32_t height,
                                                                  const PlasticWrapParameters& p);
std::expected<std::vector<uint8_t>, std::string> run_cracked_ice(std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height,
                                                                 const CrackedIceParameters& p);

}  // namespace quorvane::effects
