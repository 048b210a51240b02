// The effect-type strings the two dispatch frames know, and the umbrella types that choose
// a sub-kind from their parameters.
//
// Names are matched exactly (case-sensitive): first by length, then byte for byte, so a
// type costs at most a few short comparisons. `dispatch_effect` matches the effect type in
// its main list and an umbrella's sub-kind only among that umbrella's own rows;
// `execute_effect_resident` matches one flat list of effective kinds (an umbrella's
// `effectType`, `matte` included, or the type itself).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace quorvane::effects {

// True when `name` equals one of `names` (length compared first).
constexpr bool name_in(std::span<const std::string_view> names, std::string_view name) {
  for (std::string_view n : names) {
    if (n.size() == name.size() && n == name) return true;
  }
  return false;
}

// The main match of `dispatch_effect` (3 to 29 bytes long).
// clang-format off
inline constexpr std::string_view kCpuEffectTypes[] = {
    /* 3 */ "lut",
    /* 4 */ "glow", "text", "crop",
    /* 5 */ "matte", "image", "brush", "shape",
    /* 6 */ "filter", "fft_eq", "select",
    /* 7 */ "texture", "ai_edit", "surface", "screens",
    /* 8 */ "particle", "ai_image", "ai_video",
    /* 9 */ "slit_scan", "translate",
    /* 10 */ "resolution", "pixel_sort", "distortion", "generative", "smart_mask", "modulation",
    /* 11 */ "ai_outpaint", "layer_style",
    /* 12 */ "sonification", "gradient_map",
    /* 13 */ "morphogenesis", "pixel_stretch",
    /* 15 */ "data_corruption", "reaction_fusion", "three_d_augment",
    /* 16 */ "image_correction",
    /* 18 */ "reaction_diffusion", "temporal_data_mosh", "temporal_rgb_delay",
             "temporal_slit_scan",
    /* 19 */ "temporal_difference", "temporal_pixel_sort", "temporal_frame_echo",
             "temporal_time_shear",
    /* 20 */ "temporal_pixel_smear", "anisotropic_kuwahara",
    /* 22 */ "temporal_motion_trails", "temporal_feedback_warp", "temporal_long_exposure",
    /* 23 */ "temporal_freeze_holdout",
    /* 29 */ "temporal_phosphor_persistence",
};
// clang-format on
inline constexpr size_t kCpuEffectTypeMinLength = 3;
inline constexpr size_t kCpuEffectTypeMaxLength = 29;

// The flat list of effective kinds of `execute_effect_resident` (3 to 20 bytes long).
// clang-format off
inline constexpr std::string_view kResidentEffectKinds[] = {
    /* 3 */ "lut", "wax",
    /* 4 */ "text", "toon", "blur", "crop", "wave", "glow",
    /* 5 */ "shape", "brush", "ascii", "sobel", "noise", "bulge", "swirl", "pinch", "twirl",
            "smear", "bokeh", "bloom",
    /* 6 */ "dither", "invert", "emboss", "fft_eq", "ripple", "mosaic", "droste",
    /* 7 */ "stipple", "sharpen", "prewitt", "laplace", "screens", "sparkle", "fisheye", "liquify",
            "shatter",
    /* 8 */ "halftone", "airbrush", "box_blur", "solarize", "vignette", "teletext", "pixelate",
            "particle", "luma_key", "halation",
    /* 9 */ "translate", "risograph", "pixel_art", "data_mask", "wireframe", "threshold",
            "posterize", "zoom_blur", "spin_blur", "rgb_shift", "bit_crush", "bit_plane",
            "slit_scan", "data_mosh", "color_key", "paper_rip", "ink_bleed",
    /* 10 */ "resolution", "shape_grid", "watercolor", "hsv_desync", "distortion", "pixel_sort",
             "modulation", "refraction", "generative", "bloom_mosh", "block_mosh", "block_sort",
             "flow_field", "film_grain", "spot_light", "shatter_3d", "lens_flare",
    /* 11 */ "layer_style", "motion_blur", "byte_stride", "broken_scan", "mirror_tile",
             "heat_mirage", "liquid_flow", "puppet_warp", "glass_tiles", "tiny_planet",
             "sample_hold", "cracked_ice", "long_shadow",
    /* 12 */ "gradient_map", "channel_swap", "chroma_crush", "kaleidoscope", "liquid_glass",
             "phoenix_flow", "sonification", "reeded_glass", "plastic_wrap", "broken_glass",
    /* 13 */ "color_replace", "triangulation", "gaussian_blur", "morphogenesis", "glitch_blocks",
             "spectral_tear", "wavelet_smear", "frosted_glass", "caustic_glass", "liquid_chrome",
             "motion_trails", "pixel_stretch",
    /* 14 */ "cross_hatching", "edge_detection", "dimension_lens", "starburst_warp",
             "spectral_smear", "dc_block_shift", "crystal_facets", "diffusion_glow",
    /* 15 */ "three_d_augment", "tilt_shift_blur", "light_elevation", "reaction_fusion",
             "viscous_ribbons", "caustic_ripples", "neon_tube_bloom", "scratched_glass",
    /* 16 */ "image_correction", "posterize_glitch", "spectral_barcode", "sixteen_bit_grid",
             "holographic_foil", "anamorphic_flare",
    /* 18 */ "reaction_diffusion", "cells_displacement", "recursive_feedback", "topographic_relief",
    /* 19 */ "directional_stretch",
    /* 20 */ "chromatic_aberration", "prismatic_refraction", "texture_displacement",
             "anisotropic_kuwahara",
};
// clang-format on
inline constexpr size_t kResidentEffectKindMinLength = 3;
inline constexpr size_t kResidentEffectKindMaxLength = 20;

// The umbrella types of `execute_effect_resident` and of the eligibility rules: their
// effective kind is the string member `effectType` of the parameters.
inline constexpr std::string_view kResidentUmbrellaTypes[] = {
    "matte", "texture", "surface", "filter", "distortion", "data_corruption"};

// How `dispatch_effect` treats an umbrella whose sub-kind is missing or unknown.
enum class UmbrellaFallback : unsigned char {
  fail,         // fail with the missing text or the unknown prefix
  default_row,  // run the umbrella's row whose sub-kind is `fallback_kind`
};

struct CpuUmbrella {
  std::string_view type;
  std::string_view key;             // the member of the parameters naming the sub-kind
  std::string_view missing_text;    // the member absent or not a JSON string
  std::string_view unknown_prefix;  // followed by the sub-kind
  UmbrellaFallback fallback;
  std::string_view fallback_kind;  // the row run by default_row
};

// The umbrellas of `dispatch_effect`. The general filter family's row has the empty
// sub-kind and interprets `effectType` itself; the pattern generator's row is "generative".
inline constexpr CpuUmbrella kCpuUmbrellas[] = {
    {"texture",
     "effectType",
     "Texture effect missing effectType",
     "Unknown texture sub-type: ",
     UmbrellaFallback::fail,
     {}},
    {"surface",
     "effectType",
     "Surface effect missing effectType",
     "Unknown surface sub-type: ",
     UmbrellaFallback::fail,
     {}},
    {"distortion",
     "effectType",
     "Distortion effect missing effectType",
     "Unknown distortion sub-type: ",
     UmbrellaFallback::fail,
     {}},
    {"data_corruption",
     "effectType",
     "Unknown data_corruption sub-mode: ",
     "Unknown data_corruption sub-mode: ",
     UmbrellaFallback::fail,
     {}},
    {"filter", "effectType", {}, {}, UmbrellaFallback::default_row, ""},
    {"generative", "mode", {}, {}, UmbrellaFallback::default_row, "generative"},
};

constexpr const CpuUmbrella* find_cpu_umbrella(std::string_view type) {
  for (const CpuUmbrella& u : kCpuUmbrellas) {
    if (u.type.size() == type.size() && u.type == type) return &u;
  }
  return nullptr;
}

namespace detail {
constexpr bool lengths_within(std::span<const std::string_view> names, size_t lo, size_t hi) {
  return std::all_of(names.begin(), names.end(),
                     [&](std::string_view n) { return n.size() >= lo && n.size() <= hi; });
}
}  // namespace detail

static_assert(detail::lengths_within(kCpuEffectTypes, kCpuEffectTypeMinLength,
                                     kCpuEffectTypeMaxLength));
static_assert(detail::lengths_within(kResidentEffectKinds, kResidentEffectKindMinLength,
                                     kResidentEffectKindMaxLength));

}  // namespace quorvane::effects
