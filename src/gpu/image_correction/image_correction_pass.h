// The image-correction pass (image_correction.wgsl): the image-correction effect's chain of
// eleven stages on a layer buffer, each stage rounding to bytes as its CPU kernel does.
// Corrections that use curves stay on the CPU. The defaults below change nothing but the
// rounding of the HSL round trips, which the CPU kernels share.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "gpu/layer/pass_support.h"
#include "gpu/layer/resident_batch.h"

namespace quorvane::gpu {

using Vec4 = std::array<float, 4>;

struct ImageCorrectionParams {
  uint32_t width = 0, height = 0;
  uint32_t levels_channel = 0;  // 0 RGB, 1 R, 2 G, 3 B
  uint32_t channel_mono = 0;    // 1: the mixer's mono row for all three channels
  Vec4 exposure{1, 0, 0, 0};     // multiplier, offset
  Vec4 levels{0, 255, 1, 0};     // in black, in white, inverse gamma
  Vec4 levels_out{0, 255, 0, 0};  // out black, out white
  Vec4 brightness{1, 0, 0, 0};   // contrast slope, brightness offset
  Vec4 shadows{};                // shadow amount, highlight amount (-1..1)
  Vec4 mixer_r{1, 0, 0, 0}, mixer_g{0, 1, 0, 0}, mixer_b{0, 0, 1, 0};  // weights, constant
  Vec4 mixer_mono{0.4f, 0.4f, 0.2f, 0};
  Vec4 hsl{0, 1, 0, 0};  // hue shift degrees, saturation factor, lightness -1..1
  Vec4 cb_shadows{}, cb_midtones{}, cb_highlights{};  // shifts dR, dG, dB in code values
  Vec4 color_balance{};                               // preserve luminosity flag
  Vec4 vibrance{0, 1, 0, 0};                          // vibrance, saturation factor
  Vec4 photo_filter{};                                // tint R, G, B (0..255), strength
  Vec4 photo_filter_extra{};                          // preserve luminosity flag
  Vec4 black_white_weights_a{40, 60, 40, 60};         // reds, yellows, greens, cyans (%)
  Vec4 black_white_weights_b{20, 80, 0, 0};           // blues, magentas, active flag
  Vec4 black_white_tint{};                            // tint R, G, B, strength
  // Selective colour: cyan, magenta, yellow, black adjustments as fractions (percent / 100).
  Vec4 selective_reds{}, selective_yellows{}, selective_greens{}, selective_cyans{},
      selective_blues{}, selective_magentas{}, selective_whites{}, selective_neutrals{},
      selective_blacks{};
};
static_assert(sizeof(ImageCorrectionParams) == 480);

std::expected<PassPipeline, std::string> build_image_correction_pipeline(
    const GpuContext& context);

LayerBuffer encode_image_correction(const PassPipeline& record, const GpuContext& context,
                                    const ImageCorrectionParams& params, const LayerBuffer& input);

// The pass on the shared context and core programs (their error texts unchanged), recorded
// into `batch` (its encoder opened when none is open) and counted as one pass toward its
// submission; a frame larger than the device's largest storage binding is refused with
// the binding check's error before anything is recorded.
std::expected<LayerBuffer, std::string> image_correction_resident(
    ResidentBatch& batch, const ImageCorrectionParams& params, const LayerBuffer& input);

}  // namespace quorvane::gpu
