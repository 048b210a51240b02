/*
 * Answers yes or no for one effect type and its JSON parameters in three stages: a table of types
 * that need no further look, then types with a rule of their own, then five umbrella types whose
 * `effectType` text picks a second table. Where a name alone does not settle the matter, the
 * parameters are read through small lookup helpers or parsed into that effect's record, and a few
 * fields are tested. A type or sub-kind that matches nothing falls through to false, so a new one
 * stays ineligible until it is added here. No state is kept between calls.
 */
#include "effects/dispatch/resident_eligibility.h"

#include <cmath>

#include "effects/airbrush/airbrush_parameters.h"
#include "effects/augment3d/three_d_augment_parameters.h"
#include "effects/color_replace/color_replace_parameters.h"
#include "effects/dispatch/effect_types.h"
#include "effects/filter/photon_effect_params.h"
#include "effects/image_correction/image_correction_parameters.h"
#include "effects/pixel_sort/gpu_trace_gate.h"
#include "effects/reaction_diffusion/reaction_diffusion_parameters.h"
#include "effects/sonification/sonification_parameters.h"
#include "effects/texture_displacement/texture_displacement_parameters.h"
#include "effects/triangulation/triangulation_parameters.h"
#include "effects/watercolor/watercolor_parameters.h"

namespace quorvane::effects {

namespace {

// Null stands for both a non-object value and an absent key, so callers can look up a key without
// checking the shape first. A key that is present with a JSON null still gives a pointer. The
// pointer leads into `v` and must not outlive it.
const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A missing key and a value of another type look the same to the caller: {"method": 3} gives null
// just as {} does.
const std::string* string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m != nullptr && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// Absent or non-string members compare as false, so a caller that negates the result treats a
// missing member as acceptable.
bool string_is(const json::Value& v, std::string_view key, std::string_view text) {
  const std::string* s = string_member(v, key);
  return s != nullptr && *s == text;
}

// true, or a number above 0.
constexpr std::string_view kTrueTypes[] = {"lut",
                                           "crop",
                                           "text",
                                           "glow",
                                           "shape",
                                           "brush",
                                           "screens",
                                           "particle",
                                           "translate",
                                           "slit_scan",
                                           "modulation",
                                           "layer_style",
                                           "gradient_map",
                                           "morphogenesis",
                                           "pixel_stretch",
                                           "reaction_fusion",
                                           "temporal_data_mosh",
                                           "temporal_rgb_delay",
                                           "temporal_slit_scan",
                                           "temporal_pixel_sort",
                                           "temporal_difference",
                                           "temporal_frame_echo",
                                           "temporal_time_shear",
                                           "temporal_pixel_smear",
                                           "temporal_motion_trails",
                                           "temporal_feedback_warp",
                                           "temporal_long_exposure",
                                           "temporal_freeze_holdout",
                                           "temporal_phosphor_persistence",
                                           "anisotropic_kuwahara"};

// Sub-kinds of "surface" that pass by name alone. "motion_trails" must stay out: the table is
// consulted first, so listing it would skip the test for temporal frames.
constexpr std::string_view kSurfaceKinds[] = {"wax",
                                              "glow",
                                              "bokeh",
                                              "bloom",
                                              "sparkle",
                                              "vignette",
                                              "halation",
                                              "paper_rip",
                                              "film_grain",
                                              "spot_light",
                                              "lens_flare",
                                              "shatter_3d",
                                              "long_shadow",
                                              "cracked_ice",
                                              "broken_glass",
                                              "plastic_wrap",
                                              "liquid_chrome",
                                              "frosted_glass",
                                              "caustic_glass",
                                              "crystal_facets",
                                              "diffusion_glow",
                                              "light_elevation",
                                              "neon_tube_bloom",
                                              "scratched_glass",
                                              "holographic_foil",
                                              "anamorphic_flare",
                                              "topographic_relief"};

// Sub-kinds of "texture" that pass by name alone; "dither" is decided by its method instead.
constexpr std::string_view kTextureKinds[] = {
    "ascii",     "mosaic",    "stipple",    "halftone",       "risograph",       "ink_bleed",
    "pixel_art", "data_mask", "shape_grid", "cross_hatching", "sixteen_bit_grid"};

// Sub-kinds of "distortion" that pass without their parameters being parsed. A name may also stand
// in another umbrella's table, as "rgb_shift" does under "data_corruption"; the two entries are
// independent.
constexpr std::string_view kDistortionKinds[] = {"wave",
                                                 "smear",
                                                 "bulge",
                                                 "swirl",
                                                 "pinch",
                                                 "twirl",
                                                 "ripple",
                                                 "droste",
                                                 "shatter",
                                                 "fisheye",
                                                 "liquify",
                                                 "rgb_shift",
                                                 "bloom_mosh",
                                                 "block_mosh",
                                                 "flow_field",
                                                 "refraction",
                                                 "distortion",
                                                 "mirror_tile",
                                                 "glass_tiles",
                                                 "heat_mirage",
                                                 "tiny_planet",
                                                 "puppet_warp",
                                                 "reeded_glass",
                                                 "kaleidoscope",
                                                 "liquid_glass",
                                                 "phoenix_flow",
                                                 "spectral_tear",
                                                 "dimension_lens",
                                                 "starburst_warp",
                                                 "spectral_smear",
                                                 "cells_displacement",
                                                 "directional_stretch",
                                                 "chromatic_aberration",
                                                 "prismatic_refraction"};

// These "distortion" sub-kinds share one parameter record and pass only if it parses and holds a
// supported displacement mode.
constexpr std::string_view kTextureDisplacementKinds[] = {"texture_displacement", "liquid_flow",
                                                          "viscous_ribbons", "caustic_ripples"};

// "pixelate" is absent because its answer depends on the `sample` member.
constexpr std::string_view kDataCorruptionKinds[] = {
    "noise",          "teletext",         "rgb_shift",        "bit_crush",         "bit_plane",
    "data_mosh",      "hsv_desync",       "block_sort",       "byte_stride",       "broken_scan",
    "sample_hold",    "channel_swap",     "chroma_crush",     "glitch_blocks",     "wavelet_smear",
    "dc_block_shift", "posterize_glitch", "spectral_barcode", "recursive_feedback"};

// Kinds for which a parameter record that parses is enough. "threshold", "posterize" and
// "gaussian_blur" also depend on a value in that record, so they are tested separately.
constexpr std::string_view kFilterFamilyKinds[] = {
    "blur",      "toon",        "sobel",          "invert",         "emboss",    "sharpen",
    "prewitt",   "laplace",     "box_blur",       "solarize",       "wireframe", "zoom_blur",
    "spin_blur", "motion_blur", "edge_detection", "tilt_shift_blur"};

// Matched against `patternType` of a "generative" effect, and only when its `mode` is not
// "procedural".
constexpr std::string_view kPatternTypes[] = {"perlin",  "plasma",   "worley",    "voronoi",
                                              "checker", "gradient", "whiteNoise"};

bool dither_eligible(const json::Value& params) {
  const std::string* method = string_member(params, "method");
  if (method == nullptr) return false;
  if (*method == "none" || *method == "random" || *method == "ordered" || *method == "procedural") {
    return true;
  }
  // This method is eligible only without bleed. A missing or non-numeric `bleed` counts as none,
  // and so does 0 or a negative number; a bleed of 0.25 gives false.
  if (*method == "modulated_diffuse") {
    const json::Value* bleed = member(params, "bleed");
    return bleed == nullptr || !bleed->is_number() || !(bleed->get<double>() > 0.0);
  }
  return false;
}

// The texture-displacement pass resolves the displacement modes scalar, gradient and curl.
bool texture_displacement_params_usable(const TextureDisplacementParameters& p) {
  return p.displaceMode == "scalar" || p.displaceMode == "gradient" || p.displaceMode == "curl";
}

// The five-way order matters: the first four kinds parse records of their own and return at once,
// so they never need to satisfy the photon record that the remaining kinds share.
bool filter_eligible(std::string_view sub, const json::Value& params) {
  if (sub == "airbrush") return parse_airbrush_parameters(params).has_value();
  if (sub == "watercolor") return parse_watercolor_parameters(params).has_value();
  if (sub == "color_replace") {
    auto r = parse_color_replace_parameters(params);
    if (!r) return false;
    // Without a seed the record is accepted whatever its mode. With one, a contiguous selection is
    // refused, and a non-contiguous one passes only for the three modes named below.
    if (!r->hasSeed) return true;
    if (r->contiguous) return false;
    return r->mode == "solid" || r->mode == "colorize" || r->mode == "hue_shift";
  }
  if (sub == "triangulation") {
    auto r = parse_triangulation_parameters(params);
    // The limit is inclusive: 5000 points pass and 5001 do not. The test of `r` comes first
    // because the fields can be read only when parsing succeeded.
    return r && r->pointCount <= 5000 && r->distribution != "edge_biased";
  }
  // Parsing comes before the name check, so even a listed kind such as "sobel" is refused when its
  // parameters do not parse.
  auto r = parse_photon_effect_params(params);
  if (!r) return false;
  if (name_in(kFilterFamilyKinds, sub)) return true;
  if (sub == "threshold") return r->threshold.has_value();
  // Levels must be given and be at least 2; a missing value or 1 gives false.
  if (sub == "posterize") return r->posterizeLevels.has_value() && *r->posterizeLevels >= 2;
  // A missing sigma is accepted, but a given one must exceed 0.1: a sigma of 0.1 itself gives
  // false and 0.5 gives true.
  if (sub == "gaussian_blur") return !r->sigma.has_value() || *r->sigma > 0.1f;
  return false;
}

}  // namespace

// Each member counts only when it holds the JSON value true: a number, a text or any other
// value does not ask for earlier frames.
bool effect_uses_temporal_frames(const json::Value& params) {
  const auto is_true = [](const json::Value* v) {
    return v != nullptr && v->is_boolean() && v->get<bool>();
  };
  for (std::string_view key : {"usesTemporalFrames", "temporalFrames", "temporalMode"}) {
    if (is_true(member(params, key))) return true;
  }
  // A `temporal` that is not an object has no members to find, so {"temporal": true} does not
  // count here, while {"temporal": {"enabled": true}} does.
  if (const json::Value* temporal = member(params, "temporal")) {
    if (is_true(member(*temporal, "enabled"))) return true;
    if (is_true(member(*temporal, "frames"))) return true;
  }
  return false;
}

// A missing or non-string `sample` is allowed, since only the exact text "median" is turned away.
bool pixelate_sample_allows_gpu(const json::Value& params) {
  return !string_is(params, "sample", "median");
}

bool resident_kind_eligible(std::string_view type, const json::Value& params) {
  // A match here returns before the parameters are looked at, so a type belongs in this table only
  // if no parameter value can rule it out.
  if (name_in(kTrueTypes, type)) return true;

  // "matte" also reads `effectType` but is not an umbrella type: just these two texts pass and
  // there is no table behind them.
  if (type == "matte") {
    return string_is(params, "effectType", "color_key") ||
           string_is(params, "effectType", "luma_key");
  }
  if (type == "generative") {
    // The procedural mode wins over the pattern: with it set, a missing or unlisted `patternType`
    // does not matter.
    if (string_is(params, "mode", "procedural")) return true;
    const std::string* pattern = string_member(params, "patternType");
    return pattern != nullptr && name_in(kPatternTypes, *pattern);
  }
  // Each of these types leaves the whole decision to a predicate of its own, and the answer is
  // handed back unchanged.
  if (type == "pixel_sort") return pixel_sort_can_run_resident(params);
  if (type == "sonification") return sonification_can_run_resident(params);
  if (type == "three_d_augment") return three_d_augment_can_run_resident(params);
  if (type == "image_correction") return image_correction_can_run_resident(params);
  if (type == "reaction_diffusion") return reaction_diffusion_can_run_resident(params);

  // Rejects unknown types before `effectType` is read. It also lets the end of the function assume
  // "filter", so a type added here needs its own branch below or it would be judged by the filter
  // rules.
  const bool umbrella = type == "surface" || type == "texture" || type == "distortion" ||
                        type == "data_corruption" || type == "filter";
  if (!umbrella) return false;
  const std::string* sub_text = string_member(params, "effectType");
  if (sub_text == nullptr) return false;
  // A view into the string held by `params`, valid because the parameters outlive this call and
  // are not changed by it.
  const std::string_view sub = *sub_text;

  if (type == "surface") {
    if (name_in(kSurfaceKinds, sub)) return true;
    // The one surface kind that depends on its parameters: it passes as long as they do not ask
    // for earlier frames.
    return sub == "motion_trails" && !effect_uses_temporal_frames(params);
  }
  if (type == "texture") {
    if (name_in(kTextureKinds, sub)) return true;
    return sub == "dither" && dither_eligible(params);
  }
  if (type == "distortion") {
    if (name_in(kDistortionKinds, sub)) return true;
    // Returning false here avoids parsing a displacement record for an unrelated sub-kind.
    if (!name_in(kTextureDisplacementKinds, sub)) return false;
    auto r = parse_texture_displacement_parameters(params);
    return r && texture_displacement_params_usable(*r);
  }
  if (type == "data_corruption") {
    if (name_in(kDataCorruptionKinds, sub)) return true;
    return sub == "pixelate" && pixelate_sample_allows_gpu(params);
  }
  // Only "filter" can reach this line, since the other four umbrella types have returned above.
  return filter_eligible(sub, params);
}

}  // namespace quorvane::effects
