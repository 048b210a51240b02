// Parameters of the pixel sort effect ("pixel_sort"): which channel orders the pixels, how
// each sort path is cut into intervals, the shape of the paths (straight, wave, radial,
// an authored spline band, rain streaks, streamlines of vector fields), the finishing
// passes of every sorted interval and the gradient colouring.
//
// 101 fields are read from JSON, as an object by key or as an array by position (the
// declaration order below); every field has a default, no key has an alias, and keys are
// exact and case-sensitive. Texts are stored unchanged (the effect compares them and falls
// back to its default behaviour for texts it does not know); numbers are stored unlimited.
// Null is accepted only by the four control points. The three seeds are read leniently
// (rounded, clamped); `fieldOctaves` is the one strict integer.
//
// `image_width` and `image_height` are not read: both forms leave them 0, and the effect
// dispatch fills them with `complete_pixel_sort_parameters` before the effect runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/color_stops/color_stops.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct PixelSortParameters {
  // Sorting and intervals (positions 0-20).
  std::string sortBy;  // "hue", "saturation", "red", ...; anything else is brightness
  std::string order;   // "ascending", "descending"; otherwise `inverse` decides
  bool inverse = false;
  bool mirror = false;
  float mirrorKnee = 50.0f;  // percent of the interval
  bool onlySorted = false;
  std::string target;   // "inclusive", "exclusive"; otherwise every non-empty pixel
  std::string trigger;  // channel of the threshold test; "matchSort" follows `sortBy`
  float thresholdLower = 0.0f;
  float thresholdUpper = 0.0f;
  std::string intervalMode;  // "all", "random"; otherwise threshold runs
  float maxLength = 0.0f;
  float minLength = 0.0f;
  std::string maxLengthUnit = qj::default_unit_percent();  // only "px" means pixels
  std::string minLengthUnit = qj::default_unit_percent();
  float randomOffset = 0.0f;
  float intervalLength = 0.0f;
  std::string intervalLengthUnit = qj::default_unit_percent();  // "%" or "percent": percent
  float intervalLengthVariance = 100.0f;
  uint32_t intervalSeed = 0;
  float intervalShift = 0.0f;

  // Sort paths (positions 21-64).
  std::string pathMode;  // "linear", "wave", "spline", "perlin", ...; otherwise linear
  float angle = 0.0f;    // degrees as read; radians (sign reversed) once completed
  float intervalThickness = 1.0f;
  std::string intervalThicknessUnit = qj::default_unit_px();
  float wavelength = 0.0f;
  std::string wavelengthUnit = qj::default_unit_px();
  float amplitude = 0.0f;
  std::string amplitudeUnit = qj::default_unit_px();
  float origin = 0.0f;  // percent of the width as read; pixels (times 2) once completed
  float pathScale = 0.0f;
  float xOrigin = 0.0f;
  float yOrigin = 0.0f;
  float pathStartX = 0.15f;
  float pathStartY = 0.5f;
  std::optional<float> pathControl1X;
  std::optional<float> pathControl1Y;
  std::optional<float> pathControl2X;
  std::optional<float> pathControl2Y;
  float pathEndX = 0.85f;
  float pathEndY = 0.5f;
  float pathWidth = 24.0f;
  std::string pathWidthUnit = qj::default_unit_px();
  std::string pathDirection = qj::default_direction_forward();  // "reverse" reverses
  float pathFalloff = 0.0f;
  float pathWaveAmplitude = 0.0f;
  std::string pathWaveAmplitudeUnit = qj::default_unit_px();
  float pathWaveFrequency = 3.0f;
  float pathWavePhase = 0.0f;
  float pathShear = 0.0f;
  float pathStartWidth = 100.0f;
  float pathEndWidth = 100.0f;
  float pathStartFeather = 0.0f;
  float pathEndFeather = 0.0f;
  float blastOriginX = 0.0f;
  float blastOriginY = 0.0f;
  float sweepOriginX = 0.0f;  // kept; no path mode reads it
  float sweepOriginY = 0.0f;
  float sweepExponent = 0.0f;
  bool sweepMirror = false;
  float rainAngle = 0.0f;  // degrees, left in degrees by the dispatch
  float rainNoiseScale = 0.0f;
  float rainNoiseAmplitude = 0.0f;
  std::string rainNoiseAmplitudeUnit = qj::default_unit_px();
  uint32_t rainSeed = 0;

  // Flow fields, streamlines, finishing and colouring (positions 65-100).
  float dipoleAX = 0.0f;
  float dipoleAY = 0.0f;
  float dipoleBX = 0.0f;
  float dipoleBY = 0.0f;
  std::string dipoleSign;  // "same", "both_attract"; otherwise opposite signs
  float karmanSpacing = 0.0f;
  float karmanRadius = 0.0f;
  float karmanStrength = 0.0f;
  float karmanOffset = 0.0f;
  float obstacleX = 0.0f;
  float obstacleY = 0.0f;
  float obstacleRadius = 0.0f;
  float fieldTightness = 0.0f;
  float fieldScale = 0.0f;
  std::string fieldScaleUnit = qj::default_unit_px();
  int32_t fieldOctaves = 0;
  uint32_t fieldSeed = 0;
  float sourceBlur = 0.0f;
  std::string sourceBlurUnit = qj::default_unit_px();
  float curveSmoothness = 100.0f;
  bool continuousStreamlines = false;
  std::string streamlineStyle;  // "guided" traces seeded streamlines
  float smoothing = 0.0f;
  float intervalBlur = 0.0f;
  float pathAntialias = 20.0f;
  bool feather = false;
  float featherKnee = 20.0f;
  float featherOpacity = 0.0f;
  float featherStart = 0.0f;  // kept; only the GPU lane decision reads the three
  float featherMid = 0.0f;
  float featherEnd = 0.0f;
  bool gradient = false;
  std::string palette = qj::default_product_word();          // a gradient preset or palette name
  std::vector<ColorStop> stops;                              // used when `palette` names nothing
  std::string colorSpace = qj::default_color_space_oklab();  // "oklab", "hsl"; else RGB
  float quantity = 0.0f;                                     // percent of intervals sorted

  // Not read from JSON: the frame size, set by the effect dispatch.
  int32_t image_width = 0;
  int32_t image_height = 0;
};

inline const auto& describe(qj::tag<PixelSortParameters>) {
  using R = PixelSortParameters;
  static const auto desc = qj::record<R>("PixelSortParameters")
                               .field("sortBy", &R::sortBy)
                               .field("order", &R::order)
                               .field("inverse", &R::inverse)
                               .field("mirror", &R::mirror)
                               .field("mirrorKnee", &R::mirrorKnee)
                               .field("onlySorted", &R::onlySorted)
                               .field("target", &R::target)
                               .field("trigger", &R::trigger)
                               .field("thresholdLower", &R::thresholdLower)
                               .field("thresholdUpper", &R::thresholdUpper)
                               .field("intervalMode", &R::intervalMode)
                               .field("maxLength", &R::maxLength)
                               .field("minLength", &R::minLength)
                               .field("maxLengthUnit", &R::maxLengthUnit)
                               .field("minLengthUnit", &R::minLengthUnit)
                               .field("randomOffset", &R::randomOffset)
                               .field("intervalLength", &R::intervalLength)
                               .field("intervalLengthUnit", &R::intervalLengthUnit)
                               .field("intervalLengthVariance", &R::intervalLengthVariance)
                               .field("intervalSeed", &R::intervalSeed)
                               .with(qj::read_lenient_u32)
                               .field("intervalShift", &R::intervalShift)
                               .field("pathMode", &R::pathMode)
                               .field("angle", &R::angle)
                               .field("intervalThickness", &R::intervalThickness)
                               .field("intervalThicknessUnit", &R::intervalThicknessUnit)
                               .field("wavelength", &R::wavelength)
                               .field("wavelengthUnit", &R::wavelengthUnit)
                               .field("amplitude", &R::amplitude)
                               .field("amplitudeUnit", &R::amplitudeUnit)
                               .field("origin", &R::origin)
                               .field("pathScale", &R::pathScale)
                               .field("xOrigin", &R::xOrigin)
                               .field("yOrigin", &R::yOrigin)
                               .field("pathStartX", &R::pathStartX)
                               .field("pathStartY", &R::pathStartY)
                               .field("pathControl1X", &R::pathControl1X)
                               .field("pathControl1Y", &R::pathControl1Y)
                               .field("pathControl2X", &R::pathControl2X)
                               .field("pathControl2Y", &R::pathControl2Y)
                               .field("pathEndX", &R::pathEndX)
                               .field("pathEndY", &R::pathEndY)
                               .field("pathWidth", &R::pathWidth)
                               .field("pathWidthUnit", &R::pathWidthUnit)
                               .field("pathDirection", &R::pathDirection)
                               .field("pathFalloff", &R::pathFalloff)
                               .field("pathWaveAmplitude", &R::pathWaveAmplitude)
                               .field("pathWaveAmplitudeUnit", &R::pathWaveAmplitudeUnit)
                               .field("pathWaveFrequency", &R::pathWaveFrequency)
                               .field("pathWavePhase", &R::pathWavePhase)
                               .field("pathShear", &R::pathShear)
                               .field("pathStartWidth", &R::pathStartWidth)
                               .field("pathEndWidth", &R::pathEndWidth)
                               .field("pathStartFeather", &R::pathStartFeather)
                               .field("pathEndFeather", &R::pathEndFeather)
                               .field("blastOriginX", &R::blastOriginX)
                               .field("blastOriginY", &R::blastOriginY)
                               .field("sweepOriginX", &R::sweepOriginX)
                               .field("sweepOriginY", &R::sweepOriginY)
                               .field("sweepExponent", &R::sweepExponent)
                               .field("sweepMirror", &R::sweepMirror)
                               .field("rainAngle", &R::rainAngle)
                               .field("rainNoiseScale", &R::rainNoiseScale)
                               .field("rainNoiseAmplitude", &R::rainNoiseAmplitude)
                               .field("rainNoiseAmplitudeUnit", &R::rainNoiseAmplitudeUnit)
                               .field("rainSeed", &R::rainSeed)
                               .with(qj::read_lenient_u32)
                               .field("dipoleAX", &R::dipoleAX)
                               .field("dipoleAY", &R::dipoleAY)
                               .field("dipoleBX", &R::dipoleBX)
                               .field("dipoleBY", &R::dipoleBY)
                               .field("dipoleSign", &R::dipoleSign)
                               .field("karmanSpacing", &R::karmanSpacing)
                               .field("karmanRadius", &R::karmanRadius)
                               .field("karmanStrength", &R::karmanStrength)
                               .field("karmanOffset", &R::karmanOffset)
                               .field("obstacleX", &R::obstacleX)
                               .field("obstacleY", &R::obstacleY)
                               .field("obstacleRadius", &R::obstacleRadius)
                               .field("fieldTightness", &R::fieldTightness)
                               .field("fieldScale", &R::fieldScale)
                               .field("fieldScaleUnit", &R::fieldScaleUnit)
                               .field("fieldOctaves", &R::fieldOctaves)
                               .field("fieldSeed", &R::fieldSeed)
                               .with(qj::read_lenient_u32)
                               .field("sourceBlur", &R::sourceBlur)
                               .field("sourceBlurUnit", &R::sourceBlurUnit)
                               .field("curveSmoothness", &R::curveSmoothness)
                               .field("continuousStreamlines", &R::continuousStreamlines)
                               .field("streamlineStyle", &R::streamlineStyle)
                               .field("smoothing", &R::smoothing)
                               .field("intervalBlur", &R::intervalBlur)
                               .field("pathAntialias", &R::pathAntialias)
                               .field("feather", &R::feather)
                               .field("featherKnee", &R::featherKnee)
                               .field("featherOpacity", &R::featherOpacity)
                               .field("featherStart", &R::featherStart)
                               .field("featherMid", &R::featherMid)
                               .field("featherEnd", &R::featherEnd)
                               .field("gradient", &R::gradient)
                               .field("palette", &R::palette)
                               .field("stops", &R::stops)
                               .field("colorSpace", &R::colorSpace)
                               .field("quantity", &R::quantity);
  return desc;
}

// Number of fields read from JSON; also the position the key map gives an unknown key.
inline constexpr size_t pixel_sort_field_count = 101;

// Reads either form: an array by position, an object by key; any other value fails with
// "invalid type: ..., expected struct PixelSortParameters".
std::expected<PixelSortParameters, std::string> parse_pixel_sort_parameters(const qj::Value& v);
// The same record from a value the reader takes over (its texts are moved, not copied).
std::expected<PixelSortParameters, std::string> parse_pixel_sort_parameters(qj::Value&& v);
// The array form only (a JSON array): element i is the field at position i; more than 101
// elements fail with "invalid length N, expected fewer elements in array" once the 101
// fields are read.
std::expected<PixelSortParameters, std::string> parse_pixel_sort_parameters_array(
    const qj::Value& elements);
// The object form only (a JSON object): entries in ascending byte order of their keys,
// unknown keys skipped. Either form given anything else fails as the whole reader does.
std::expected<PixelSortParameters, std::string> parse_pixel_sort_parameters_fields(
    const qj::Value& entries);

// Position (0-100) of the field a key names, compared exactly; 101 for any other key.
size_t pixel_sort_parameters_field_for_key(std::string_view key);

// What the effect dispatch does to a record it has read, before the effect runs: stores
// the frame size, turns `angle` from degrees into radians with the sign reversed, and
// `origin` from percent of the width into pixels times two (width * origin / 50).
void complete_pixel_sort_parameters(PixelSortParameters& p, int32_t width, int32_t height);

// What the effect dispatch does for a render at `render_scale` (the layer's pixel size over the
// full-resolution canvas): every length given in pixels is multiplied by it and percent lengths
// keep their value (effects/runtime/units.h), so a reduced preview sorts along the paths and
// intervals of the full render. The interval limits are pixels only with the unit "px".
void pixel_sort_lengths_at_render_scale(PixelSortParameters& p, float render_scale);

}  // namespace quorvane::effects
