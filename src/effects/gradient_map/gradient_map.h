// The gradient map effect: each pixel's Rec. 709 luminance picks a colour of a 256-entry
// gradient table (a named preset, a retro palette or the user's stops), blended over the
// source by strength, as an opacity blend or as a "cutout" that also removes coverage where
// the gradient is transparent. The GPU pass runs first when a GPU is there; without one, or
// on any GPU error, the same per-pixel rule runs on the CPU (same bytes).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "effects/color_stops/gradient_lut.h"
#include "effects/gradient_map/gradient_map_parameters.h"

namespace quorvane::effects {

namespace gradient {
// "custom": the user's stops; otherwise a gradient preset, a retro palette, or the user's
// stops, in that order.
std::vector<GradientStop> gradient_map_stops(const GradientMapParameters& p);
GradientLutParams gradient_lut_params(const GradientMapParameters& p);
}  // namespace gradient

// The GPU pass as the effect calls it: the frame, the table, strength and the cutout flag.
using GradientMapGpuFn = std::function<std::expected<std::vector<uint8_t>, std::string>(
    std::span<const uint8_t>, uint32_t, uint32_t, const gradient::GradientLut&, float, bool)>;
// The pass in use: the shared GPU context's unless replaced (nullptr puts it back; an empty
// function keeps every frame on the CPU).
void set_gradient_map_gpu(const GradientMapGpuFn* fn);
const GradientMapGpuFn& default_gradient_map_gpu();

std::expected<std::vector<uint8_t>, std::string> apply_gradient_map(std::span<const uint8_t> px, uint32_t width,
                                                                    uint32_t height,
                                                                    const GradientMapParameters& p);

// The per-pixel rule over a whole frame on the CPU.
std::vector<uint8_t> gradient_map_cpu(std::span<const uint8_t> px, const gradient::GradientLut& table, bool cutout,
                                      float strength);

}  // namespace quorvane::effects
