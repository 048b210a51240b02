// Texture displacement: every pixel moves by an offset read from a scalar map (a channel of
// the frame, gradient noise, a flowing form field, fracture cells, drops, or an uploaded
// map stretched over the canvas), by the scalar, gradient or curl rule, with an optional
// glass finish (dispersion, roughness blur, diffuse and specular light). This is the CPU
// path, the reference of the GPU kernels.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/dispatch/app_handle.h"
#include "effects/runtime/module_frame.h"
#include "effects/texture_displacement/texture_displacement_parameters.h"

namespace quorvane::effects {

struct ResolvedTextureDisplacement {
  float strength = 0, angle = 0, proc_scale = 1;
  uint32_t seed = 0;
  float form_rotation = 0, form_shift = 0, liquidity = 0, flow = 0, flow_depth = 0;
  int smooth_radius = 0;
  float roughness = 0, dispersion = 0, specular = 0, fresnel = 0, ambient = 0;
  float light_cos = 1, light_sin = 0;
  float drop_density = 0, crack_width = 0.08f, spread = 0;
  uint8_t map_source = 0;  // self, procedural, form, asset, fracture, drops
  uint8_t mode = 1;        // scalar, gradient, curl
  uint8_t boundary = 0;    // clamp, wrap, transparent
  uint8_t channel = 0;     // luminance, red, green, blue, alpha
  uint8_t form_type = 1;   // fbm, curl, contours, ribbons, soap
  bool glass() const {
    return roughness > 0 || dispersion > 0 || specular > 0 || fresnel > 0 || ambient > 0;
  }
};

// The code of a procedural map form: "fbm" 0, "curl" 1, "contours" 2, "ribbons" 3, "soap" 4,
// matched exactly; any other text fails with "Unknown texture displacement FORM type: "
// followed by that text.
std::expected<uint8_t, std::string> parse_texture_displacement_form(const std::string& name);

// The first unknown name, in the order map source, mode, boundary, channel, FORM type,
// gives "Unknown texture displacement ...: " followed by the name.
std::expected<ResolvedTextureDisplacement, std::string> resolve_texture_displacement_params(
    const TextureDisplacementParameters& p, uint32_t width, uint32_t height);

struct DisplacementMap {
  uint32_t width = 0, height = 0;
  std::span<const uint8_t> bytes;
};

// The uploaded map of the parameters: none unless `mapSource` is "asset" and `assetId` is
// present and not empty; otherwise the decoded image the application's asset store holds for
// that id (none when it holds none). The image stays alive as long as the result.
struct UploadedDisplacementMap {
  std::shared_ptr<const image::RgbaFrame> image;
  DisplacementMap view() const { return {image->width, image->height, image->pixels}; }
};
std::optional<UploadedDisplacementMap> resolve_displacement_map(
    const TextureDisplacementParameters& p, const AppHandle* app);

// The raw map value in 0..1 at any integer position.
float texture_displacement_map_cpu(std::span<const uint8_t> pixels, uint32_t width,
                                   uint32_t height, int64_t x, int64_t y,
                                   const ResolvedTextureDisplacement& r,
                                   const std::optional<DisplacementMap>& map);

void texture_displacement_kernel(uint32_t y, std::span<uint8_t> out_row,
                                 std::span<const uint8_t> pixels, uint32_t width,
                                 uint32_t height, const ResolvedTextureDisplacement& r,
                                 const std::optional<DisplacementMap>& map);

// The block of the GPU warp program (kernel 10).
runtime::PerPixelParams pack_texture_displacement_kernel_params(
    const ResolvedTextureDisplacement& r, uint32_t width, uint32_t height);

// The block of the uploaded-map pass: the kernel block with the map's size in params_g.xy.
runtime::PerPixelParams texture_displacement_asset_params(const ResolvedTextureDisplacement& r,
                                                          uint32_t width, uint32_t height,
                                                          uint32_t map_width, uint32_t map_height);

// "TextureDisplacement: image size mismatch (N vs E)", then the resolution's errors. Every
// source runs its GPU program first (the uploaded map, when given, the map pass; without one
// the asset source reads the frame's own channel); the CPU kernel on any GPU error.
std::expected<std::vector<uint8_t>, std::string> apply_texture_displacement(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const TextureDisplacementParameters& p, const std::optional<DisplacementMap>& map);

}  // namespace quorvane::effects
