// The colour replace effect (a "filter" with `effectType` "color_replace"): the pixels whose
// colour lies within the tolerance of the seed pixel's (anywhere, or only the region
// connected to the seed) are selected, the selection is softened by `feather`, and the
// selected pixels move toward a new colour: "solid" `replaceColor`, "hue_shift" their hue
// turned by `hueShift`, or "colorize" the hue and saturation of `replaceColor` (their own
// lightness with `preserveLuminance`). Alpha never changes. The normal path runs on the
// CPU; the resident path runs the GPU passes for non-contiguous selections.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "effects/color_replace/color_replace_parameters.h"
#include "gpu/mask/color_replace_pass.h"

namespace quorvane::effects {

// "#rrggbb" after any leading "#"; fewer than six characters give (255, 0, 0); an
// unreadable red pair gives 255, an unreadable green or blue pair 0.
std::array<uint8_t, 3> parse_replace_color(std::string_view text);

// HSL with hue 0..1, all in 0..1.
std::array<float, 3> rgb_to_hsl(float r, float g, float b);
std::array<float, 3> hsl_to_rgb(float h, float s, float l);

struct ColorReplaceValues {
  uint32_t mode = 0;  // 0 solid, 1 hue shift, 2 colorize, anything else unchanged
  std::array<float, 3> replace_rgb{};
  std::array<float, 3> replace_hsl{};
  float hue_shift = 0;  // turns
  bool preserve_luminance = false;
};
uint32_t color_replace_mode(std::string_view mode);  // 3 for an unknown text
ColorReplaceValues color_replace_values(const ColorReplaceParameters& p);

// One pixel moved toward its target by the mask byte.
void color_replace_kernel(uint8_t* pixel, uint8_t mask, const ColorReplaceValues& v);

std::expected<std::vector<uint8_t>, std::string> run_color_replace(std::span<const uint8_t> frame,
                                                                   uint32_t width, uint32_t height,
                                                                   const ColorReplaceParameters& p);

// The resident path's decision: nothing to do (no seed), run on the GPU with this block, or
// not resident-capable (a contiguous region or an unknown mode).
struct ColorReplacePassThrough {};
struct ColorReplaceNotResident {};
using ColorReplaceResident =
    std::variant<ColorReplacePassThrough, gpu::ColorReplaceParams, ColorReplaceNotResident>;
ColorReplaceResident color_replace_resident_params(const ColorReplaceParameters& p,
                                                   uint32_t width, uint32_t height);

}  // namespace quorvane::effects
