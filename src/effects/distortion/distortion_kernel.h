// The distortion family's warps: resolution of `DistortionParameters` into pixel-space
// values (`ResolvedDistortion`), the CPU kernel `distortion_kernel` (one call per output
// row, nearest sampling) and the module entry `apply_distortion`.
//
// Each output pixel computes a source coordinate per colour channel (red, green, blue), reads
// each channel there and takes alpha at the green coordinate (modes 11 and 13 keep the
// pixel's own alpha). Modes 0 to 3 always clamp; modes 4 and up honour the edge mode.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/distortion/distortion_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

enum class DistortionMode : uint8_t {
  wave = 0,
  ripple = 1,
  bulge = 2,
  swirl = 3,
  pinch = 4,
  fisheye = 5,
  twirl = 6,
  kaleidoscope = 7,
  dimension_lens = 8,
  starburst = 9,
  phoenix_flow = 10,
  prismatic_refraction = 11,
  heat_mirage = 12,
  liquid_glass = 13,
  observer_lens = 14,
  spoon_lens = 15,
  spectral_tear = 16,
  spectral_smear = 17,
};

enum class Waveform : uint8_t { sine = 0, triangle = 1, square = 2, sawtooth = 3 };
enum class EdgeMode : uint32_t { clamp = 0, wrap = 1, mirror = 2, transparent = 3 };

// Starburst kinds: 0 burst, 1 kaleido, 2 spiral.
struct ResolvedDistortion {
  float cx = 0, cy = 0;
  float amplitude = 0;
  float wave_omega = 0, wave_angle = 0, phase = 0, channel_phase = 0;
  float ripple_omega = 0, decay = 0;
  float bulge_radius = 1, bulge_strength = 0;
  float swirl_radius = 1, swirl_angle = 0;
  float half_diagonal = 1;
  float pinch_strength = 0, pinch_radius = 1, pinch_falloff = 1;
  float fisheye_k1 = 0, fisheye_radius = 1, fisheye_aperture = 1;
  float twirl_angle = 0, twirl_radius = 1, twirl_falloff = 1;
  float kaleido_segments = 2, kaleido_rotation = 0, kaleido_inverse_zoom = 1;
  float lens_radius = 1, lens_smoothness = 0, lens_power = 0, lens_zoom = 1;
  float lens_dispersion = 0, lens_specular = 0, lens_rim = 0;
  float starburst_rays = 2, starburst_scale = 0, starburst_power = 1, starburst_gravity = 0;
  float starburst_rotation = 0, starburst_kind = 1, starburst_chromatic = 0;
  float phoenix_scale = 1, phoenix_power = 0, phoenix_phase = 0, phoenix_liquidity = 0;
  float phoenix_rotation = 0, phoenix_gravity = 0, phoenix_chromatic = 0;
  float prism_angle = 0, prism_strength = 0, prism_dispersion = 0, prism_facets = 2;
  float prism_bevel = 0, prism_shift = 0;
  float mirage_amount = 0, mirage_scale = 4, mirage_phase = 0, mirage_vertical_bias = 0;
  float mirage_chromatic = 0;
  float tear_angle = 0, tear_distance = 0, tear_band_scale = 1, tear_density = 0;
  float tear_jaggedness = 0, tear_threshold = 0, tear_spread = 0, tear_phase = 0, tear_seed = 0;
  float smear_angle = 0, smear_distance = 0, smear_streak_scale = 1, smear_density = 0;
  float smear_jaggedness = 0, smear_threshold = 0, smear_spread = 0, smear_phase = 0,
        smear_seed = 0;
  EdgeMode edge = EdgeMode::clamp;
  DistortionMode mode = DistortionMode::wave;
  Waveform waveform = Waveform::sine;
};

// The mode for a `distortionType` (and `dimensionLensMode`), or "Unknown distortion type: X".
std::expected<DistortionMode, std::string> distortion_mode_of(std::string_view type,
                                                              std::string_view lens_mode);

// The whole resolved block for a frame of this size, or the unknown-type error.
std::expected<ResolvedDistortion, std::string> distortion_resident_params(
    const DistortionParameters& p, uint32_t width, uint32_t height);

// Writes output row `y` (width x 4 bytes) from the source frame (width x height x 4 bytes).
void distortion_kernel(uint32_t y, std::span<uint8_t> out_row, std::span<const uint8_t> source,
                       uint32_t width, uint32_t height, const ResolvedDistortion& r);

// The 160-byte block of the GPU warp program (kernel 1) for the resolved values.
runtime::PerPixelParams resolve_distortion_params(const ResolvedDistortion& r, uint32_t width,
                                                  uint32_t height);

// Size check ("Distortion: image size mismatch (...)"), resolution, the GPU warp program
// (bilinear) and, on any GPU error, the rows of the CPU kernel on the data-parallel pool.
std::expected<std::vector<uint8_t>, std::string> apply_distortion(std::span<const uint8_t> pixels,
                                                                  uint32_t width, uint32_t height,
                                                                  const DistortionParameters& p);

// Noise services shared by the flow and glass modes.
float phoenix_hash21(float x, float y);
float phoenix_fbm_signed(float x, float y);

}  // namespace quorvane::effects
