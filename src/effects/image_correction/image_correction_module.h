// The "image_correction" effect on CPU-visible frames: up to twelve adjustments in a fixed
// order (exposure, levels, brightness/contrast, curves, shadows/highlights, channel mixer,
// black & white, hue/saturation, colour balance, selective colour, vibrance, photo
// filter). An adjustment at its neutral settings is skipped; a record at its defaults
// returns a plain copy. Alpha is never changed.
//
// Departs from the common module frame: no width or height (the only check is that the
// length is a whole number of pixels, with its own message), no GPU pass on this path (the
// resident walk has its own arm, below), no cancellation
// check, no progress. Every stage that runs logs one debug event under
// "quorvane::effects::image_correction::<stage>" before the pixels are touched. The stages
// run one after another on each pixel (each stage sees the previous one's full result for
// that pixel, rounded to bytes), in one pass over the frame, blocks of it in parallel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/image_correction/image_correction_parameters.h"

namespace quorvane::effects {

// New bytes of the input's length, or "Image Correction: buffer length N is not a
// multiple of 4". Blocks of kImageCorrectionBlockPixels pixels run in parallel.
inline constexpr size_t kImageCorrectionBlockPixels = 16384;
std::expected<std::vector<uint8_t>, std::string> apply_image_correction(
    std::span<const uint8_t> pixels, const ImageCorrectionParameters& params);

// The stages of `params` that would run, in order (their names as in the log targets).
std::vector<std::string_view> image_correction_active_stages(
    const ImageCorrectionParameters& params);

// The uniform block of the stack's one-pass GPU program (480 bytes, little-endian words):
// the same stages resolved into GPU units. Vectors are four floats; booleans are 1.0 / 0.0
// inside vectors and 1 / 0 in the two header words.
struct ImageCorrectionParams {
  uint32_t width = 0, height = 0;
  uint32_t levels_channel = 0;  // 0 all, 1 red, 2 green, 3 blue
  uint32_t channel_mono = 0;
  std::array<float, 4> exposure{};    // multiplier, offset
  std::array<float, 4> levels{};      // input black, input white, inverse gamma
  std::array<float, 4> levels_out{};  // output black, output white
  std::array<float, 4> brightness{};  // contrast slope, brightness offset
  std::array<float, 4> shadows{};     // shadow amount, highlight amount
  std::array<float, 4> mixer_r{}, mixer_g{}, mixer_b{}, mixer_mono{};  // r, g, b, constant
  std::array<float, 4> hsl{};  // hue shift (degrees), saturation, lightness
  std::array<float, 4> cb_shadows{}, cb_midtones{}, cb_highlights{};
  std::array<float, 4> color_balance{};             // preserve luminosity
  std::array<float, 4> vibrance{};                  // vibrance, saturation factor
  std::array<float, 4> photo_filter{};              // tint r, g, b (0..255), strength
  std::array<float, 4> photo_filter_extra{};        // preserve luminosity
  std::array<float, 4> black_white_weights_a{};     // reds, yellows, greens, cyans
  std::array<float, 4> black_white_weights_b{};     // blues, magentas, active
  std::array<float, 4> black_white_tint{};          // tint r, g, b, strength
  std::array<std::array<float, 4>, 9> selective{};  // reds .. blacks: c, m, y, k
};
static_assert(sizeof(ImageCorrectionParams) == 480);

// The block for a frame of width x height, or none when the curve is not the identity
// two-point curve (curves run on the CPU only). Never fails.
std::optional<ImageCorrectionParams> resolve_image_correction_params(
    const ImageCorrectionParameters& params, uint32_t width, uint32_t height);

// The dispatch arm of "image_correction": reads the record ("Invalid image correction
// parameters: " on failure) and applies it to the request's frame.
std::expected<CpuArmResult, std::string> run_image_correction_arm(const CpuArmCall& call);

// The resident arm: the block above as one pass of the GPU program, recorded into the
// walk's batch; not resident when no block resolves (image_correction_resident_arm.cpp).
ResidentResult run_image_correction_resident_arm(const ResidentArmCall& call);

}  // namespace quorvane::effects
