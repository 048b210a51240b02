// The smart mask effect's compositing: the matte image named by `assetId` is fetched from the
// asset store, fitted to the layer, shaped and applied to the layer.
//
// Shaping, in this order, one byte a pixel:
//   - grey: the decoded asset as one grey channel (grey PNGs keep their values), resampled to
//     the layer size with separable Lanczos3 when its size differs;
//   - threshold: a = v / 255, inverted once when `invert` is set or `polarity` is background
//     (both together still invert once); below the single-precision epsilon of softness the
//     byte is 255 for a >= threshold and 0 otherwise, above it a smoothstep over the band
//     threshold -/+ softness / 2 (both clamped to 0..1);
//   - cleanup with radius r > 0: islands (8-connected areas of bytes >= 128) with fewer than
//     ceil(pi r^2) pixels are removed, holes of that size that do not touch the border are
//     filled with 255; the band below 128 is cleared whenever the cleanup runs;
//   - feather f > 0: a separable Gaussian of sigma f, edges repeated.
// Output by `mode`: "mask" and "subject" give the opaque grey matte, "fill" mixes
// `fillColor` in through the matte, anything else cuts the layer's alpha out with it.
// Without a matte (no `assetId`, regionMode sam without prompts, an asset that is missing or
// does not decode) the effect gives its inactive output. It never fails and never reads past
// a short frame.
//
// Bounds chosen here: a featherPx that is subnormal or NaN feathers nothing, and one above
// `kMaxFeatherPx` (infinity included) feathers as much as `kMaxFeatherPx`;
// a fill colour pair holding a byte that is not ASCII does not read.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"
#include "effects/shared/enumerations.h"
#include "smart_mask/smart_mask_parameters.h"

namespace quorvane::effects {

inline constexpr std::string_view kSmartMaskEffectLogTarget = "quorvane::effects::smart_mask";
// The largest feather sigma in pixels (a kernel of 1705 taps).
inline constexpr float kMaxFeatherPx = 256.0f;

std::vector<uint8_t> apply_smart_mask_effect(const uint8_t* frame, size_t length, uint32_t width,
                                             uint32_t height,
                                             const smart_mask::SmartMaskParameters& params,
                                             const quorvane::assets::AssetStore& store);

// "reveal": opaque white; anything else: the layer unchanged (white when the frame is short).
std::vector<uint8_t> smart_mask_inactive_output(const uint8_t* frame, size_t length,
                                                uint32_t width, uint32_t height,
                                                std::string_view inactive_behavior);

struct FloodComponent {
  std::vector<size_t> pixels;  // in the order they left the queue
  bool touches_border = false;
};
// The 8-connected component of `value` around `seed` among unvisited pixels (breadth first);
// marks its pixels visited.
FloodComponent flood_component(std::span<const uint8_t> binary, uint32_t width, uint32_t height,
                               size_t seed, uint8_t value, std::vector<uint8_t>& visited);

// (v, v, v, 255) for each matte byte v.
std::vector<uint8_t> mask_to_gray_rgba(std::span<const uint8_t> matte);

std::string default_passthrough();

// The steps, for their own tests.

// The threshold and soft band (with the inversion) applied to each matte byte, in place.
void shape_smart_mask_matte(std::span<uint8_t> matte,
                            const smart_mask::SmartMaskParameters& params);
// Island and hole removal for radius r, in place; no change when ceil(pi r^2) <= 1.
void cleanup_smart_mask_matte(std::span<uint8_t> matte, uint32_t width, uint32_t height,
                              float radius);
// The normalised Gaussian weights of the feather for sigma f (empty when f feathers nothing).
std::vector<float> smart_mask_feather_kernel(float feather_px);
// The feather blur, in place.
void feather_smart_mask_matte(std::span<uint8_t> matte, uint32_t width, uint32_t height,
                              float feather_px);
// Red, green, blue of a "#rrggbb" text; see the rules in the .cpp file.
std::array<uint8_t, 3> parse_smart_mask_fill_color(std::string_view text);

}  // namespace quorvane::effects
