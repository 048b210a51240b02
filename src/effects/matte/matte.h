// The matte effect ("matte", with the keyers "color_key" and "luma_key"): each pixel gets a
// keep amount (1 stays opaque, 0 is removed) from a colour distance or a luminance-like
// channel against a threshold, the keep field is optionally feathered by three box blurs,
// and alpha is scaled by 1 - strength x (1 - keep). Colour channels never change. The GPU
// runs first (the per-pixel program without feather, the GPU matte feather with it); on any
// GPU error the same result is computed on the CPU.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/matte/matte_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

// The luma keyer, resolved: channel 0 luminance, 1 min, 2 max, 3 red, 4 green, 5 blue;
// highlights 1 keys the bright side; factors clamped to 0..1; feather in pixels.
struct ResolvedMatte {
  uint32_t channel = 0;
  uint32_t highlights = 0;
  float threshold = 0;
  float softness = 0;
  float strength = 0;
  float feather_px = 0;
};
ResolvedMatte resolve_matte_params(const MatteParameters& p, uint32_t width, uint32_t height);
inline ResolvedMatte resolve_luma_key_params(const MatteParameters& p, uint32_t width,
                                             uint32_t height) {
  return resolve_matte_params(p, width, height);
}

// The colour keyer, resolved: key colour 0..1, distance mode 0 rgb, 1 weighted, 2 chroma.
struct ResolvedColorKey {
  float red = 0, green = 0, blue = 0;
  uint32_t distance_mode = 0;
  float tolerance = 0;
  float softness = 0;
  float strength = 0;
  float feather_px = 0;
  bool invert = false;
};
ResolvedColorKey resolve_color_key_params(const MatteParameters& p, uint32_t width,
                                          uint32_t height);

// The per-pixel program's blocks: kernel 11 (luma key) and kernel 32 (colour key).
runtime::PerPixelParams luma_key_block(const ResolvedMatte& m, uint32_t width, uint32_t height);
runtime::PerPixelParams color_key_block(const ResolvedColorKey& k, uint32_t width,
                                        uint32_t height);

// Keep amounts of one pixel (bytes).
float luma_keep_amount(const uint8_t* rgba, const ResolvedMatte& m);
float color_keep_amount(const uint8_t* rgba, const ResolvedColorKey& k);

// alpha x (1 - strength x (1 - keep)), + 0.5, clamped and truncated.
uint8_t keyed_alpha(uint8_t alpha, float keep, float strength);

// Feathers the keep field (three clamp-to-edge box blurs of radius round(feather) on each
// axis, none below 0.5) and writes it into alpha of a copy of the frame.
runtime::Bytes matte_feather_cpu(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                 std::vector<float> keep, float feather, float strength);

std::expected<runtime::Bytes, std::string> apply_color_key(std::span<const uint8_t> frame,
                                                           uint32_t width, uint32_t height,
                                                           const ResolvedColorKey& key);
// Errors: "Matte: buffer length N is not a multiple of 4" and "Matte: buffer length N does
// not match WxH RGBA (M bytes)".
std::expected<runtime::Bytes, std::string> apply_matte(std::span<const uint8_t> frame,
                                                       uint32_t width, uint32_t height,
                                                       const MatteParameters& p);

}  // namespace quorvane::effects
