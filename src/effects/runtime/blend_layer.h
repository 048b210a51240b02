// Compositing one RGBA8 layer over a base with a named blend mode and an opacity, for the
// effects that blend frames of their own.
//
// The arithmetic is the layer compositor's (pixel/blend): "multiply", "screen",
// "overlay", "darken", "lighten", "color_dodge" or "dodge", "color_burn" or "burn",
// "hard_light", "soft_light", "difference" and "exclusion", matched exactly; any other name
// is plain source-over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvane::effects::runtime {

// New bytes of the base's length. Opacity is clamped to 0..1 (NaN counts as 1, as in the
// layer compositor). Whole pixels only are blended; the bytes of a trailing partial pixel
// are 0. Pixels past the end of a shorter layer keep the base's bytes. Runs on the
// data-parallel pool over disjoint pixel blocks.
std::vector<uint8_t> blend_layer_pixels(const uint8_t* base, size_t base_length,
                                        const uint8_t* layer, size_t layer_length,
                                        std::string_view mode, float opacity);

}  // namespace quorvane::effects::runtime
