// Parameter records of the "image_correction" effect: one record with a sub-record per
// colour adjustment, in the order the effect applies them (exposure, levels,
// brightness/contrast, curves, shadows/highlights, channel mixer, black and white,
// hue/saturation, colour balance, selective colour, vibrance, photo filter).
//
// Every sub-record may be absent and then holds its defaults, which are the neutral setting
// of its adjustment; null is never taken for absent. Numbers pass through as read; only the
// byte fields (levels points, tint colours) are read leniently, rounded and clamped to
// 0..255. The only required fields are the coordinates of a curve point and the four
// weights of a channel mixer row.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

// ---------------------------------------------------------------------------------------
// Tone.

struct ExposureParameters {
  float exposure = 0.0f;  // stops: colours are multiplied by 2^exposure
  float offset = 0.0f;    // added (0..255 scale) before the multiplication
};

enum class LevelsChannel : uint8_t { rgb, r, g, b };

struct LevelsParameters {
  LevelsChannel channel = LevelsChannel::rgb;
  uint8_t inBlack = 0;
  uint8_t inWhite = 255;
  float gamma = 1.0f;  // not above 0.000001 counts as 1 when the effect runs
  uint8_t outBlack = 0;
  uint8_t outWhite = 255;
};

struct BrightnessContrastParameters {
  float brightness = 0.0f;
  float contrast = 0.0f;  // about mid-grey 128
};

// "l" maps the Rec. 709 luminance and scales the colour to match.
enum class CurvesChannel : uint8_t { rgb, r, g, b, l };

struct CurvePoint {
  float x = 0.0f;  // required
  float y = 0.0f;  // required
};

struct CurvesParameters {
  CurvesChannel channel = CurvesChannel::rgb;
  // Kept as given: not sorted, not checked. The per-channel lists that documents also
  // carry ("pointsR" and so on) are not read.
  std::vector<CurvePoint> points = {{0.0f, 0.0f}, {255.0f, 255.0f}};
};

// The curve read when an image-correction object has no "curves": channel "rgb" and the two
// points (0, 0) and (255, 255), a fresh list owned by the caller.
inline CurvesParameters default_curves_parameters() { return CurvesParameters{}; }

// The default identity curve: exactly two points, within 0.001 of (0, 0) and (255, 255).
// Only then may the effect run on the GPU.
bool curves_are_identity(const CurvesParameters& curves);

// ---------------------------------------------------------------------------------------
// Black and white, selective colour, hue/saturation, vibrance, photo filter.

struct BlackAndWhiteParameters {
  float reds = 40.0f;
  float yellows = 60.0f;
  float greens = 40.0f;
  float cyans = 60.0f;
  float blues = 20.0f;
  float magentas = 80.0f;
  uint8_t tintRed = 0;
  uint8_t tintGreen = 0;
  uint8_t tintBlue = 0;
  float tintStrength = 0.0f;  // clamped to 0..1 when the effect runs
};

// Relative ink changes of one colour or tonal range, in percent of the ink present.
struct SelectiveBand {
  float cyan = 0.0f;
  float magenta = 0.0f;
  float yellow = 0.0f;
  float black = 0.0f;
};

struct SelectiveColorParameters {
  SelectiveBand reds;
  SelectiveBand yellows;
  SelectiveBand greens;
  SelectiveBand cyans;
  SelectiveBand blues;
  SelectiveBand magentas;
  SelectiveBand whites;
  SelectiveBand neutrals;
  SelectiveBand blacks;
};

// The colour range the hue/saturation adjustment names (carried and logged; the change
// applies to every pixel).
enum class HueSaturationBand : uint8_t { master, reds, yellows, greens, cyans, blues, magentas };

struct HueSaturationParameters {
  HueSaturationBand band = HueSaturationBand::master;
  float hue = 0.0f;         // degrees
  float saturation = 0.0f;  // percent, clamped to -100..100 when the effect runs
  float lightness = 0.0f;   // percent, clamped to -100..100 when the effect runs
};

struct VibranceParameters {
  float vibrance = 0.0f;
  float saturation = 0.0f;
};

struct PhotoFilterParameters {
  uint8_t tintRed = 234;
  uint8_t tintGreen = 159;
  uint8_t tintBlue = 62;
  float density = 0.0f;  // percent; 0 is off
  bool preserveLuminosity = true;
};

// ---------------------------------------------------------------------------------------
// Shadows/highlights, channel mixer, colour balance.

struct ShadowsHighlightsParameters {
  float shadows = 0.0f;     // percent, clamped to -100..100 when the effect runs
  float highlights = 0.0f;  // percent, clamped to -100..100 when the effect runs
};

// One mixer row: weights of the input channels in percent and an offset in percent of full
// scale. All four are required: a row is absent as a whole or given in full.
struct ChannelMixerOutput {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float constant = 0.0f;
};

struct ChannelMixerParameters {
  bool monochrome = false;  // when true only outputMono is used, for all three channels
  ChannelMixerOutput outputRed = {100.0f, 0.0f, 0.0f, 0.0f};
  ChannelMixerOutput outputGreen = {0.0f, 100.0f, 0.0f, 0.0f};
  ChannelMixerOutput outputBlue = {0.0f, 0.0f, 100.0f, 0.0f};
  ChannelMixerOutput outputMono = {40.0f, 40.0f, 20.0f, 0.0f};
};

// Positive values move towards red, green, blue; negative towards cyan, magenta, yellow.
struct ColorBalanceBand {
  float cyanRed = 0.0f;
  float magentaGreen = 0.0f;
  float yellowBlue = 0.0f;
};

struct ColorBalanceParameters {
  ColorBalanceBand shadows;
  ColorBalanceBand midtones;
  ColorBalanceBand highlights;
  bool preserveLuminosity = true;
};

// ---------------------------------------------------------------------------------------

struct ImageCorrectionParameters {
  ExposureParameters exposure;
  LevelsParameters levels;
  BrightnessContrastParameters brightnessContrast;
  CurvesParameters curves;
  ShadowsHighlightsParameters shadowsHighlights;
  ChannelMixerParameters channelMixer;
  BlackAndWhiteParameters blackAndWhite;
  HueSaturationParameters hueSaturation;
  ColorBalanceParameters colorBalance;
  SelectiveColorParameters selectiveColor;
  VibranceParameters vibrance;
  PhotoFilterParameters photoFilter;
};

// ---------------------------------------------------------------------------------------
// Descriptions.

inline const auto& describe(qj::tag<ExposureParameters>) {
  static const auto desc = qj::record<ExposureParameters>("ExposureParameters")
                               .field("exposure", &ExposureParameters::exposure)
                               .field("offset", &ExposureParameters::offset);
  return desc;
}
inline const auto& describe(qj::tag<LevelsChannel>) {
  static const auto desc = qj::enumeration<LevelsChannel>({"rgb", "r", "g", "b"});
  return desc;
}
inline const auto& describe(qj::tag<LevelsParameters>) {
  static const auto desc = qj::record<LevelsParameters>("LevelsParameters")
                               .field("channel", &LevelsParameters::channel)
                               .field("inBlack", &LevelsParameters::inBlack)
                               .with(qj::read_lenient_u8)
                               .field("inWhite", &LevelsParameters::inWhite)
                               .with(qj::read_lenient_u8)
                               .field("gamma", &LevelsParameters::gamma)
                               .field("outBlack", &LevelsParameters::outBlack)
                               .with(qj::read_lenient_u8)
                               .field("outWhite", &LevelsParameters::outWhite)
                               .with(qj::read_lenient_u8);
  return desc;
}
inline const auto& describe(qj::tag<BrightnessContrastParameters>) {
  static const auto desc = qj::record<BrightnessContrastParameters>("BrightnessContrastParameters")
                               .field("brightness", &BrightnessContrastParameters::brightness)
                               .field("contrast", &BrightnessContrastParameters::contrast);
  return desc;
}
inline const auto& describe(qj::tag<CurvesChannel>) {
  static const auto desc = qj::enumeration<CurvesChannel>({"rgb", "r", "g", "b", "l"});
  return desc;
}
inline const auto& describe(qj::tag<CurvePoint>) {
  static const auto desc = qj::record<CurvePoint>("CurvePoint")
                               .field("x", &CurvePoint::x)
                               .required()
                               .field("y", &CurvePoint::y)
                               .required();
  return desc;
}
inline const auto& describe(qj::tag<CurvesParameters>) {
  static const auto desc = qj::record<CurvesParameters>("CurvesParameters")
                               .field("channel", &CurvesParameters::channel)
                               .field("points", &CurvesParameters::points);
  return desc;
}

inline const auto& describe(qj::tag<BlackAndWhiteParameters>) {
  using R = BlackAndWhiteParameters;
  static const auto desc = qj::record<R>("BlackAndWhiteParameters")
                               .field("reds", &R::reds)
                               .field("yellows", &R::yellows)
                               .field("greens", &R::greens)
                               .field("cyans", &R::cyans)
                               .field("blues", &R::blues)
                               .field("magentas", &R::magentas)
                               .field("tintRed", &R::tintRed)
                               .with(qj::read_lenient_u8)
                               .field("tintGreen", &R::tintGreen)
                               .with(qj::read_lenient_u8)
                               .field("tintBlue", &R::tintBlue)
                               .with(qj::read_lenient_u8)
                               .field("tintStrength", &R::tintStrength);
  return desc;
}
inline const auto& describe(qj::tag<SelectiveBand>) {
  static const auto desc = qj::record<SelectiveBand>("SelectiveBand")
                               .field("cyan", &SelectiveBand::cyan)
                               .field("magenta", &SelectiveBand::magenta)
                               .field("yellow", &SelectiveBand::yellow)
                               .field("black", &SelectiveBand::black);
  return desc;
}
inline const auto& describe(qj::tag<SelectiveColorParameters>) {
  using R = SelectiveColorParameters;
  static const auto desc = qj::record<R>("SelectiveColorParameters")
                               .field("reds", &R::reds)
                               .field("yellows", &R::yellows)
                               .field("greens", &R::greens)
                               .field("cyans", &R::cyans)
                               .field("blues", &R::blues)
                               .field("magentas", &R::magentas)
                               .field("whites", &R::whites)
                               .field("neutrals", &R::neutrals)
                               .field("blacks", &R::blacks);
  return desc;
}
inline const auto& describe(qj::tag<HueSaturationBand>) {
  static const auto desc = qj::enumeration<HueSaturationBand>(
      {"master", "reds", "yellows", "greens", "cyans", "blues", "magentas"});
  return desc;
}
inline const auto& describe(qj::tag<HueSaturationParameters>) {
  using R = HueSaturationParameters;
  static const auto desc = qj::record<R>("HueSaturationParameters")
                               .field("band", &R::band)
                               .field("hue", &R::hue)
                               .field("saturation", &R::saturation)
                               .field("lightness", &R::lightness);
  return desc;
}
inline const auto& describe(qj::tag<VibranceParameters>) {
  static const auto desc = qj::record<VibranceParameters>("VibranceParameters")
                               .field("vibrance", &VibranceParameters::vibrance)
                               .field("saturation", &VibranceParameters::saturation);
  return desc;
}
inline const auto& describe(qj::tag<PhotoFilterParameters>) {
  using R = PhotoFilterParameters;
  static const auto desc = qj::record<R>("PhotoFilterParameters")
                               .field("tintRed", &R::tintRed)
                               .with(qj::read_lenient_u8)
                               .field("tintGreen", &R::tintGreen)
                               .with(qj::read_lenient_u8)
                               .field("tintBlue", &R::tintBlue)
                               .with(qj::read_lenient_u8)
                               .field("density", &R::density)
                               .field("preserveLuminosity", &R::preserveLuminosity);
  return desc;
}

inline const auto& describe(qj::tag<ShadowsHighlightsParameters>) {
  static const auto desc = qj::record<ShadowsHighlightsParameters>("ShadowsHighlightsParameters")
                               .field("shadows", &ShadowsHighlightsParameters::shadows)
                               .field("highlights", &ShadowsHighlightsParameters::highlights);
  return desc;
}
inline const auto& describe(qj::tag<ChannelMixerOutput>) {
  static const auto desc = qj::record<ChannelMixerOutput>("ChannelMixerOutput")
                               .field("red", &ChannelMixerOutput::red)
                               .required()
                               .field("green", &ChannelMixerOutput::green)
                               .required()
                               .field("blue", &ChannelMixerOutput::blue)
                               .required()
                               .field("constant", &ChannelMixerOutput::constant)
                               .required();
  return desc;
}
inline const auto& describe(qj::tag<ChannelMixerParameters>) {
  using R = ChannelMixerParameters;
  static const auto desc = qj::record<R>("ChannelMixerParameters")
                               .field("monochrome", &R::monochrome)
                               .field("outputRed", &R::outputRed)
                               .field("outputGreen", &R::outputGreen)
                               .field("outputBlue", &R::outputBlue)
                               .field("outputMono", &R::outputMono);
  return desc;
}
inline const auto& describe(qj::tag<ColorBalanceBand>) {
  static const auto desc = qj::record<ColorBalanceBand>("ColorBalanceBand")
                               .field("cyanRed", &ColorBalanceBand::cyanRed)
                               .field("magentaGreen", &ColorBalanceBand::magentaGreen)
                               .field("yellowBlue", &ColorBalanceBand::yellowBlue);
  return desc;
}
inline const auto& describe(qj::tag<ColorBalanceParameters>) {
  using R = ColorBalanceParameters;
  static const auto desc = qj::record<R>("ColorBalanceParameters")
                               .field("shadows", &R::shadows)
                               .field("midtones", &R::midtones)
                               .field("highlights", &R::highlights)
                               .field("preserveLuminosity", &R::preserveLuminosity);
  return desc;
}

inline const auto& describe(qj::tag<ImageCorrectionParameters>) {
  using R = ImageCorrectionParameters;
  static const auto desc = qj::record<R>("ImageCorrectionParameters")
                               .field("exposure", &R::exposure)
                               .field("levels", &R::levels)
                               .field("brightnessContrast", &R::brightnessContrast)
                               .field("curves", &R::curves)
                               .field("shadowsHighlights", &R::shadowsHighlights)
                               .field("channelMixer", &R::channelMixer)
                               .field("blackAndWhite", &R::blackAndWhite)
                               .field("hueSaturation", &R::hueSaturation)
                               .field("colorBalance", &R::colorBalance)
                               .field("selectiveColor", &R::selectiveColor)
                               .field("vibrance", &R::vibrance)
                               .field("photoFilter", &R::photoFilter);
  return desc;
}

// ---------------------------------------------------------------------------------------
// Readers: each in the form that borrows the value and the form that takes it over; both
// give the same record and the same error text.

// Every record with a reader of its own, as X(Record, reader name).
#define QV_IMAGE_CORRECTION_RECORDS(X)                                  \
  X(ImageCorrectionParameters, parse_image_correction_parameters)       \
  X(ExposureParameters, parse_exposure_parameters)                      \
  X(LevelsParameters, parse_levels_parameters)                          \
  X(BrightnessContrastParameters, parse_brightness_contrast_parameters) \
  X(CurvesParameters, parse_curves_parameters)                          \
  X(BlackAndWhiteParameters, parse_black_and_white_parameters)          \
  X(SelectiveColorParameters, parse_selective_color_parameters)         \
  X(SelectiveBand, parse_selective_band)                                \
  X(HueSaturationParameters, parse_hue_saturation_parameters)           \
  X(HueSaturationBand, parse_hue_saturation_band)                       \
  X(VibranceParameters, parse_vibrance_parameters)                      \
  X(PhotoFilterParameters, parse_photo_filter_parameters)               \
  X(ShadowsHighlightsParameters, parse_shadows_highlights_parameters)   \
  X(ChannelMixerParameters, parse_channel_mixer_parameters)             \
  X(ChannelMixerOutput, parse_channel_mixer_output)                     \
  X(ColorBalanceParameters, parse_color_balance_parameters)             \
  X(ColorBalanceBand, parse_color_balance_band)

#define QV_IMAGE_CORRECTION_READER(Record, name)               \
  std::expected<Record, std::string> name(const qj::Value& v); \
  std::expected<Record, std::string> name(qj::Value&& v);
QV_IMAGE_CORRECTION_RECORDS(QV_IMAGE_CORRECTION_READER)
#undef QV_IMAGE_CORRECTION_READER

// Whether an "image_correction" effect with these parameters may run in the resident GPU
// batch: its parameters read without error and its curve is the identity. A reading error
// only answers no.
bool image_correction_can_run_resident(const qj::Value& parameters);

}  // namespace quorvane::effects
