// Compositing of stack layers on CPU bytes: the twelve blend modes, the plain "over"
// composite, per-channel opacity, the composite that also handles a layer whose size
// differs from the base, the masked matte, the mask helpers and stack normalisation.
//
// Frames are straight-alpha RGBA8, rows top to bottom without padding. Kernels run over
// whole pixels with `for_pixel_blocks`, so results do not depend on the thread count.
// Rounding is half away from zero and every stored value is clamped to 0..255.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pixel/channel_opacity.h"

namespace quorvane::pixel {

// 0 "normal" (also absent and unknown names), 1 "multiply", 2 "screen", 3 "overlay",
// 4 "darken", 5 "lighten", 6 "color_dodge"/"dodge", 7 "color_burn"/"burn", 8 "hard_light",
// 9 "soft_light", 10 "difference", 11 "exclusion". Exact, case-sensitive.
uint32_t blend_mode_id(std::optional<std::string_view> name);
// The name of a number 1..11 as the CPU kernel takes it; "normal" otherwise.
std::string_view blend_mode_name(uint32_t id);

// An opacity made safe to use: NaN reads as full opacity (the walk's comparisons treat it
// as not below 1), everything else is clamped to 0..1.
float sanitize_opacity(float opacity);

// The layer blend: `source` over `backdrop` (same length) with `opacity` (0..1) and a mode
// name (anything unrecognised blends as normal). Premultiplied separable W3C formulas.
std::vector<uint8_t> blend_layer_pixels(std::span<const uint8_t> backdrop,
                                        std::span<const uint8_t> source, float opacity,
                                        std::string_view mode);
// The same into `out`; bytes of `out` past the backdrop's length are left alone.
void blend_layer_pixels_into(std::span<const uint8_t> backdrop, std::span<const uint8_t> source,
                             float opacity, std::string_view mode, std::span<uint8_t> out);

// Normal "over" of `layer` on `base` (same length) with an opacity; new bytes.
std::vector<uint8_t> composite_normal_over(std::span<const uint8_t> base,
                                           std::span<const uint8_t> layer, float opacity);
// The same into `out` (as long as the base), for callers that keep their frame buffers.
void composite_normal_over_into(std::span<const uint8_t> base, std::span<const uint8_t> layer,
                                float opacity, std::span<uint8_t> out);

// True when every channel, clamped to 0..1, is within 1e-6 of 1 (NaN is not full).
bool channel_opacity_is_full(const ChannelOpacity& c);
// result = base + (result - base) x m per channel whose m is not full; in place.
void apply_channel_opacity(std::span<const uint8_t> base, std::span<uint8_t> result,
                           const ChannelOpacity& c);

// Composite for layers of any size: the result has the layer's size. Error:
// "Composite: failed to read base image data".
std::expected<std::vector<uint8_t>, std::string> composite_layer_bytes(
    std::span<const uint8_t> base, uint32_t base_width, uint32_t base_height,
    std::span<const uint8_t> layer, uint32_t layer_width, uint32_t layer_height,
    std::optional<std::string_view> blend_mode, float opacity, bool partial_coverage,
    const std::optional<ChannelOpacity>& channel_opacity);
// The same into `result`, which is resized to the result's length (a buffer that has that
// length already is written over without a fill).
std::expected<void, std::string> composite_layer_bytes_into(
    std::span<const uint8_t> base, uint32_t base_width, uint32_t base_height,
    std::span<const uint8_t> layer, uint32_t layer_width, uint32_t layer_height,
    std::optional<std::string_view> blend_mode, float opacity, bool partial_coverage,
    const std::optional<ChannelOpacity>& channel_opacity, std::vector<uint8_t>& result);

// Separable Lanczos (radius 3) resize of RGBA8; edges clamp, weights are normalised. Runs on
// the data-parallel pool; the result does not depend on the number of threads.
std::vector<uint8_t> resize_lanczos3(std::span<const uint8_t> pixels, uint32_t width,
                                     uint32_t height, uint32_t new_width, uint32_t new_height);
// The same on one 8-bit channel: each output equals one channel of resize_lanczos3 on that
// channel repeated four times.
std::vector<uint8_t> resize_lanczos3_gray(std::span<const uint8_t> pixels, uint32_t width,
                                          uint32_t height, uint32_t new_width,
                                          uint32_t new_height);

// The matte's result mixed with the base through the mask (255 keeps the result, 0 the
// base); changes `result` in place.
std::expected<void, std::string> apply_masked_matte(std::span<const uint8_t> base,
                                                    uint32_t base_width, uint32_t base_height,
                                                    std::span<uint8_t> result,
                                                    uint32_t result_width, uint32_t result_height,
                                                    std::span<const uint8_t> mask);

// --- Masks ----------------------------------------------------------------------------------

// One byte a pixel; 0 removes the pixel, 255 keeps it.
struct MaskBuffer {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;
};

// Takes the bytes when there are exactly width x height of them, else
// "Mask byte count {} does not match {}x{}".
std::expected<MaskBuffer, std::string> mask_from_bytes(uint32_t width, uint32_t height,
                                                       std::vector<uint8_t> bytes);

struct TaggedMask {
  MaskBuffer mask;
  uint8_t code = 0;
};
std::expected<TaggedMask, std::string> layer_mask_from_bytes(uint32_t width, uint32_t height,
                                                             std::vector<uint8_t> bytes,
                                                             uint8_t code);

// alpha = floor((A x M + 127) / 255) per pixel; colour untouched. Errors: "Image byte count
// overflow", "Image buffer too small", "Alpha mask byte count {} is smaller than {}x{}".
std::expected<void, std::string> multiply_alpha_by_mask(std::span<uint8_t> pixels, uint32_t width,
                                                        uint32_t height,
                                                        std::span<const uint8_t> mask);

}  // namespace quorvane::pixel
