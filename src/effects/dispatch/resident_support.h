// Support routines of `execute_effect_resident`: resolved parameter blocks and the identity
// tests with which an arm hands its input back unchanged (a new reference to the same
// buffer, no pass recorded), the reaction-diffusion input key, and small code tables.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/dispatch/resident_dispatch.h"
#include "effects/kuwahara/anisotropic_kuwahara_parameters.h"
#include "effects/particle/particle_parameters.h"
#include "effects/runtime/module_frame.h"
#include "effects/sparkle/sparkle.h"  // sparkle_shape_code
#include "effects/sparkle/sparkle_parameters.h"

namespace quorvane::effects {

// The nine four-float payload vectors of the shared per-pixel program's parameter block,
// params_a (index 0) to params_i (index 8); components x, y, z, w.
using PerPixelPayload = std::array<std::array<float, 4>, 9>;

struct AnisotropicKuwaharaResidentParams {
  float kernel_radius = 2.0f;       // px, 2..32
  float sharpness = 0.0f;           // 0..32
  float tensor_blur_sigma = 0.1f;   // px, 0.1..10
  float eccentricity = 0.0f;        // 0..4
  float oil_strength = 0.0f;        // 0..1
  float stroke_scale = 1.0f;        // 1..48
  float bristle_contrast = 0.0f;    // 0..2
  float impasto_depth = 0.0f;       // 0..1
  float specular_intensity = 0.0f;  // 0..1
  float ambient_light = 0.0f;       // 0..1
  uint32_t passes = 1;              // 1..8
};

// Lengths in "percent" or "%" are that share of min(width, height); then every value is
// clamped to its range, NaN giving the lower bound.
AnisotropicKuwaharaResidentParams anisotropic_kuwahara_resident_params(
    const AnisotropicKuwaharaParameters& p, uint32_t width, uint32_t height);

// Identity tests over the resolved per-pixel payloads (true: skip the effect).
bool broken_glass_is_identity(const PerPixelPayload& block);
bool material_fx_is_identity(const PerPixelPayload& block);
bool cracked_ice_is_identity(const PerPixelPayload& block);

// False for the "scatter" mode; otherwise true when opacity or density is 0 or below.
bool particle_draws_nothing(const ParticleParameters& p);

struct TranslatePassParams {
  uint32_t in_width = 0;
  uint32_t in_height = 0;
  uint32_t out_width = 0;
  uint32_t out_height = 0;
  uint32_t boundary = 0;
  uint32_t interpolation = 0;
  std::array<std::array<float, 4>, 3> inverse{};  // three rows of four, three used
};
// Same size, boundary 0 and the inverse within 0.000001 of the identity in all nine entries.
bool translate_is_identity(const TranslatePassParams& p);

// The values of the reaction-diffusion blocks that decide whether the simulation reads its
// input frame.
struct ReactionDiffusionInputUse {
  uint32_t seed_mode = 0;  // 0 brightness, 1 edges, 2 threshold, 3 image_channel, 4, 5
  uint32_t spiral_init = 0;
  uint32_t model = 0;  // 0 Gray-Scott, 1 FitzHugh-Nagumo
  uint32_t modulate_mode = 0;
  float modulation_strength = 0.0f;
  uint32_t flow_mode = 0;
  float flow_strength = 0.0f;
};
bool reaction_diffusion_reads_input(const ReactionDiffusionInputUse& u);

// A fresh key for a GPU-resident input without one: SipHash-1-3 (keys zero) of the text
// "unkeyed-rd-input", 0xFF and a process-wide counter (from 1, raised on every call) as a
// little-endian u64.
uint64_t unkeyed_rd_input_key();

// max(density, 0) x width x height / 1,000,000, rounded half away from zero, saturated.
uint32_t sparkle_highlight_count(float density, uint32_t width, uint32_t height);
// Whether the sparkle arm needs the input's bytes for highlight placement.
bool sparkle_needs_highlight_bytes(const SparkleParameters& p, uint32_t width, uint32_t height);

// The bytes the sparkle arm places highlight sparkles by: none when the sparkles are
// locked (`lockPositions` with positions), placed otherwise than on "highlights", or when
// the count rounds to 0; otherwise the input's RGBA8 bytes, its own when it holds CPU bytes,
// else read back by `download` (whose error is handed on).
using FrameBytes = std::shared_ptr<const std::vector<uint8_t>>;
using FrameDownload = std::function<std::expected<FrameBytes, std::string>(const ResidentFrame&)>;
std::expected<std::optional<FrameBytes>, std::string> sparkle_highlight_bytes(
    const SparkleParameters& p, uint32_t width, uint32_t height, const ResidentFrame& input,
    const FrameDownload& download);

// Texture displacement resolved for its pass: lengths in pixels, angles in radians and the
// texts as the codes of the per-pixel program.
struct ResolvedTextureDisplacementParams {
  float strength_px = 0.0f;
  float angle_rad = 0.0f;
  uint32_t map_source = 0;     // 0 self, 1 procedural, 2 form, 3 asset, 4 fracture, 5 drops
  uint32_t displace_mode = 0;  // 0 scalar, 1 gradient, 2 curl
  uint32_t boundary = 0;       // 0 clamp, 1 wrap, 2 transparent
  uint32_t channel = 0;        // 0 luminance, 1 red, 2 green, 3 blue, 4 alpha
  float proc_scale = 0.0f;
  uint32_t proc_seed = 0;
  uint32_t smoothing_px = 0;  // whole pixels
  uint32_t form_type = 0;     // 0 fbm, 1 curl, 2 contours, 3 ribbons, 4 soap
  float form_rotation_rad = 0.0f;
  float form_shift = 0.0f;
  float liquidity = 0.0f;
  float flow = 0.0f;
  float flow_depth = 0.0f;
  float crack_width = 0.0f;   // fracture
  float spread = 0.0f;        // fracture
  float drop_density = 0.0f;  // drops
  float glass_dispersion = 0.0f;
  float glass_roughness = 0.0f;
  float glass_specular = 0.0f;
  float glass_fresnel = 0.0f;
  float glass_ambient = 0.0f;
  float light_x = 0.0f;
  float light_y = 0.0f;
};

// The per-pixel block of kernel 10 (the program samples the frame itself for the asset
// source; an asset whose image is present takes the separate asset pass instead).
runtime::PerPixelParams pack_texture_displacement_params(const ResolvedTextureDisplacementParams& p,
                                                         uint32_t width, uint32_t height);

// "ntsc" 1, "vhs" 2, "led_lcd" 3, "scanlines" 4, any other text (the default "crt") 0.
uint32_t screens_preset_code(std::string_view effect_type);

}  // namespace quorvane::effects
