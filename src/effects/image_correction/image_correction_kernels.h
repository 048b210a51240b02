// The twelve per-pixel kernels of the image-correction stack and the inputs the module
// prepares for them. Each kernel rewrites red, green and blue of every pixel of a run of
// whole RGBA8 pixels in place and never touches alpha; pixels are independent, so any split
// of the frame gives the same result.
//
// Shared conventions: byte(v) rounds half away from zero and clamps to 0..255 (NaN gives
// 0); luma L = 0.2126 R + 0.7152 G + 0.0722 B of the stored values; hue in degrees with red
// winning ties, then green; HSL of values in 0..1, back through hsl_to_rgb; the hue band of
// centre c has the weight max(1 - delta / 60, 0), delta the short way round. Bands: reds 0,
// yellows 60, greens 120, cyans 180, blues 240, magentas 300.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "effects/image_correction/image_correction_parameters.h"

namespace quorvane::effects {

// 256 output bytes indexed by the input channel value.
using ToneTable = std::array<uint8_t, 256>;

// Tables of the four tonal stages (every entry computed in 32-bit floats, then byte()).
ToneTable build_exposure_table(const ExposureParameters& p);
ToneTable build_levels_table(const LevelsParameters& p);
ToneTable build_brightness_contrast_table(const BrightnessContrastParameters& p);
ToneTable build_curves_table(const CurvesParameters& p);

// Channel selectors: 0 all three, 1 red, 2 green, 3 blue; curves also 4 luminance.
uint8_t levels_selector(LevelsChannel channel);
uint8_t curves_selector(CurvesChannel channel);

struct ShadowsHighlightsValues {
  float shadows = 0.0f;     // clamp(shadows, -100, 100) / 100
  float highlights = 0.0f;  // clamp(highlights, -100, 100) / 100
};
struct BlackAndWhiteValues {
  std::array<float, 6> bands{40, 60, 40, 60, 20, 80};  // reds .. magentas, percent
  float tint_strength = 0.0f;                          // clamped to 0..1
  std::array<float, 3> tint{0, 0, 0};
};
// A hue shift that is not finite (1e39 in a project reads as an infinity) turns no hue, as 0
// does, instead of giving every pixel a hue of NaN.
inline float finite_hue_shift(float degrees) {
  return std::isfinite(degrees) ? degrees : 0.0f;
}
struct HueSaturationValues {
  float hue_shift = 0.0f;  // degrees as given (not finite: 0)
  float saturation_factor = 1.0f;
  float lightness = 0.0f;  // -1..1
};
struct ColorBalanceValues {
  ColorBalanceBand shadows, midtones, highlights;
  bool preserve_luminosity = true;
  float scale = 1.275f;  // code values per percent
};
struct VibranceValues {
  float vibrance = 0.0f;  // -1..1
  float saturation_factor = 1.0f;
};
struct PhotoFilterValues {
  float density = 0.0f;  // 0..1
  std::array<float, 3> tint{0, 0, 0};
  bool preserve_luminosity = true;
};

ShadowsHighlightsValues prepare_shadows_highlights(const ShadowsHighlightsParameters& p);
BlackAndWhiteValues prepare_black_and_white(const BlackAndWhiteParameters& p);
HueSaturationValues prepare_hue_saturation(const HueSaturationParameters& p);
ColorBalanceValues prepare_color_balance(const ColorBalanceParameters& p);
VibranceValues prepare_vibrance(const VibranceParameters& p);
PhotoFilterValues prepare_photo_filter(const PhotoFilterParameters& p);

// The kernels; `pixels` holds whole RGBA8 pixels.
void exposure_kernel(std::span<uint8_t> pixels, const ToneTable& table);
void levels_kernel(std::span<uint8_t> pixels, const ToneTable& table, uint8_t selector);
void brightness_contrast_kernel(std::span<uint8_t> pixels, const ToneTable& table);
void curves_kernel(std::span<uint8_t> pixels, const ToneTable& table, uint8_t selector);
void shadows_highlights_kernel(std::span<uint8_t> pixels, const ShadowsHighlightsValues& v);
void channel_mixer_kernel(std::span<uint8_t> pixels, const ChannelMixerParameters& p);
void black_and_white_kernel(std::span<uint8_t> pixels, const BlackAndWhiteValues& v);
void hue_saturation_kernel(std::span<uint8_t> pixels, const HueSaturationValues& v);
void color_balance_kernel(std::span<uint8_t> pixels, const ColorBalanceValues& v);
void selective_color_kernel(std::span<uint8_t> pixels, const SelectiveColorParameters& p);
void vibrance_kernel(std::span<uint8_t> pixels, const VibranceValues& v);
void photo_filter_kernel(std::span<uint8_t> pixels, const PhotoFilterValues& v);

}  // namespace quorvane::effects
