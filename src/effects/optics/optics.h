// The optics effects: bloom, halation, lens flare, anamorphic flare and diffusion glow, one
// record (`OpticsParameters`) whose `submode` names the effect. All run on the GPU only
// (gpu/optics); a GPU failure ends the effect with "<Effect> requires a GPU adapter: " and
// the GPU's text. A zero-sized frame or an intensity of 0 gives an unchanged copy.
//
// Lengths: `radius` (and `streakLength`) are percent of min(width, height) only for the
// unit exactly "%"; any other unit text means pixels.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/optics/optics_parameters.h"
#include "gpu/optics/lens_flare.h"
#include "gpu/optics/optics_glow.h"

namespace quorvane::effects {

// Red, green and blue in 0..1 of a colour text: surrounding blanks and every leading "#"
// dropped, then exactly six hexadecimal digits; any other text is white.
std::array<float, 3> parse_hex_color_rgb(std::string_view text);

// The number of downsampling levels of a blur of sigma s: 1 up to 2, 2 up to 8, 4 up to 32,
// else 8.
uint32_t optics_levels(float sigma);

// max(`radius`, 0) in pixels.
float optics_radius_px(const OpticsParameters& p, uint32_t width, uint32_t height);

// The bloom's cascading octaves; none when intensity <= 0.
std::optional<gpu::BloomGpuPlan> bloom_octave_plan(const OpticsParameters& p, uint32_t width,
                                                   uint32_t height, float intensity);

// Halation and diffusion glow: the blur widths of the bright light.
struct ResolvedGlow {
  float strength = 0, threshold = 0, falloff = 1, sigma = 0.5f, sigma_wide = 0.5f;
  uint32_t levels = 1, levels_wide = 1;
  std::array<float, 3> color{1, 1, 1};  // halation glow colour
  float veil = 0;                       // diffusion veil weight
};
std::optional<ResolvedGlow> resolve_halation_params(const OpticsParameters& p, uint32_t width,
                                                    uint32_t height, float strength);
std::optional<ResolvedGlow> resolve_diffusion_glow_params(const OpticsParameters& p,
                                                          uint32_t width, uint32_t height,
                                                          float strength);

struct ResolvedAnamorphicFlare {
  float strength = 0, threshold = 0, falloff = 1;
  float streak_sigma_x = 0.5f, streak_sigma_y = 0.65f, angle_rad = 0;
  uint32_t levels = 1;
  float streak_r = 1, streak_g = 1, streak_b = 1;
  bool horizontal = true;
};
std::optional<ResolvedAnamorphicFlare> resolve_anamorphic_flare_params(const OpticsParameters& p,
                                                                       uint32_t width,
                                                                       uint32_t height,
                                                                       float strength);

gpu::HalationGpuPlan halation_plan(const ResolvedGlow& glow);
gpu::AnamorphicFlareGpuPlan anamorphic_flare_plan(const ResolvedAnamorphicFlare& flare);

// The lens flare's block (width and height filled in) and its anchor ghosts, at most 64;
// none when intensity <= 0.
struct LensFlareResolution {
  gpu::LensFlareParams block;
  std::vector<gpu::GhostGpu> ghosts;
};
std::optional<LensFlareResolution> lens_flare_gpu_params(const OpticsParameters& p, uint32_t width,
                                                         uint32_t height, float intensity);

// The runners of the graphs, for CPU bytes of width x height x 4.
std::expected<std::vector<uint8_t>, std::string> run_halation(std::span<const uint8_t> pixels,
                                                              uint32_t width, uint32_t height,
                                                              const OpticsParameters& p,
                                                              float intensity);
std::expected<std::vector<uint8_t>, std::string> run_lens_flare(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const OpticsParameters& p,
                                                                float intensity);
gpu::DiffusionGlowGpuPlan diffusion_glow_plan(const ResolvedGlow& glow);
// The bloom of the surface arm: the highlight-excess bright pass (the router's bloom takes
// the smoothstep knee).
std::expected<std::vector<uint8_t>, std::string> apply_bloom(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             const OpticsParameters& p);
std::expected<std::vector<uint8_t>, std::string> run_diffusion_glow_optics(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, const OpticsParameters& p,
    float intensity);
std::expected<std::vector<uint8_t>, std::string> run_anamorphic_flare(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, const OpticsParameters& p,
    float intensity);

// The router by `submode` ("bloom", "halation", "lens_flare", "diffusion_glow",
// "anamorphic_flare"; any other text: "Unknown optics submode: <submode>"). The frame must
// be width x height x 4 bytes ("Optics: image size mismatch (<got> vs <expected>)").
std::expected<std::vector<uint8_t>, std::string> apply_optics(std::span<const uint8_t> pixels,
                                                              uint32_t width, uint32_t height,
                                                              const OpticsParameters& p);

}  // namespace quorvane::effects
