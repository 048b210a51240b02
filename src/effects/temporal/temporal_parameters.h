// Parameter records of the temporal effects: each mixes the current frame with earlier
// frames of the same place in the stack (feedback warp, RGB delay, pixel smear, freeze
// holdout, slit scan, difference, pixel sort, long exposure, frame echo, time shear,
// phosphor persistence, temporal motion trails, temporal data mosh), plus the motion trails
// record of the "motion_trails" effect, which is temporal only when it asks for it.
//
// Every field has a default. The readers clamp nothing and take any text in the string
// fields; the effects clamp and interpret. Unit fields hold the unit of the length before
// them: "%" or "percent" is a percentage of min(width, height), any other text pixels.
// `usesTemporalFrames` is read and stored; for the types that begin with "temporal_" the
// callers set it to true before the effect runs, and only the motion trails record lets it
// choose the path.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

// Three of these fields are lengths, each with a unit of its own, so one may be in pixels while
// the next is a percentage. scale_temporal_pixel_lengths handles them one by one and changes the
// record in place, so a record has to pass through it once only; a second pass would shrink its
// pixel lengths again.
struct TemporalFeedbackWarpParameters {
  std::string warpMode = "radial";  // exactly "linear" selects the linear warp
  float feedback = 0.72f;
  float zoom = 1.015f;
  float rotation = 0.0f;  // degrees
  float offsetX = 0.0f;
  // The unit belongs to the value just above it. Input that gives offsetX as 10 and leaves this
  // key out means ten percent of the shorter side, not ten pixels.
  std::string offsetXUnit = qj::default_unit_percent();
  float offsetY = 0.0f;
  std::string offsetYUnit = qj::default_unit_percent();
  // With the default unit, 4 is four percent of the shorter side: 43.2 pixels in a 1920 by 1080
  // frame and 21.6 in a 960 by 540 render of it. The percent form follows the frame size by
  // itself, which is why the render scale leaves it alone.
  float linearDistance = 4.0f;
  std::string linearDistanceUnit = qj::default_unit_percent();
  float angle = 0.0f;  // also given as "linearAngle"
  float decay = 0.96f;
  float mix = 1.0f;  // not read by the effect
  bool usesTemporalFrames = true;
};

// The lags carry no unit and the render scale does not touch them; only the shift is a length.
// Each axis consults its own unit, so at half scale a shiftX of 10 pixels becomes 5 while a shiftY
// of 10 percent stays 10.
struct TemporalRgbDelayParameters {
  float redLag = 0.0f;
  float greenLag = 0.45f;
  float blueLag = 0.85f;
  float shiftX = 0.0f;
  std::string shiftXUnit = qj::default_unit_percent();
  float shiftY = 0.0f;
  std::string shiftYUnit = qj::default_unit_percent();
  bool usesTemporalFrames = true;
};

// Only `distance` is a length. The other numbers arrive exactly as they were read, so a threshold
// of -1 or a strength of 50 can sit in this record, and code that uses them has to clamp first.
struct TemporalPixelSmearParameters {
  float threshold = 0.08f;
  float distance = 4.0f;
  std::string distanceUnit = qj::default_unit_percent();
  float angle = 0.0f;
  float strength = 0.75f;
  float decay = 0.96f;
  bool usesTemporalFrames = true;
};

// No field has a unit, so scale_temporal_pixel_lengths resolves to its catch-all template, which
// does nothing. A pixel length added here would still compile against that template and go
// unscaled until the record gets a plain overload, which the language then prefers over the
// template.
struct TemporalFreezeHoldoutParameters {
  float threshold = 0.06f;
  float hold = 0.85f;
  float refresh = 0.0f;
  float decay = 0.96f;
  bool invert = false;  // false holds the still areas, true the moving ones
  bool usesTemporalFrames = true;
};

// The numbers that place the slit have no unit beside them and the render scale passes them by, so
// a position of 0.5 is handed on as 0.5 at every render size.
struct TemporalSlitScanParameters {
  std::string orientation = "horizontal";  // exactly "vertical" makes the slit a column
  float position = 0.5f;
  float width = 0.18f;
  float softness = 0.08f;
  float phase = 0.0f;
  float blend = 1.0f;
  bool usesTemporalFrames = true;
};

struct TemporalDifferenceParameters {
  float threshold = 0.08f;
  float gain = 4.0f;
  float blend = 1.0f;
  bool colorize = true;
  bool invert = false;
  bool usesTemporalFrames = true;
};

// temporal_pixel_sort_params turns this record into the GPU block and clamps there, so a threshold
// of 3 stays 3 here and is 1 only in the block. `usesTemporalFrames` is not carried over: whether
// anything is sorted depends on a previous frame of the same size being passed in.
struct TemporalPixelSortParameters {
  float threshold = 0.12f;
  // The default of eight percent is 86.4 pixels in a 1920 by 1080 frame, rounded to chunks of 86.
  // Rows and columns get the same 86, because the percentage is taken of the shorter side in both
  // directions.
  float interval = 8.0f;
  std::string intervalUnit = qj::default_unit_percent();
  std::string direction = "horizontal";  // exactly "vertical" sorts along columns
  float amount = 1.0f;
  bool reverse = false;
  bool usesTemporalFrames = true;
};

// `frames` can hold 0 or 4294967295 as easily as 8, since nothing in the record limits it. It
// needs bringing into range before it serves as a divisor or a buffer count.
struct TemporalLongExposureParameters {
  uint32_t frames = 8;
  float decay = 0.86f;
  float blend = 0.75f;
  float exposure = 1.0f;
  std::string mode = "average";  // "average", "lighten" or "additive"
  bool usesTemporalFrames = true;
};

// The mode names are not shared between records: of the three here, only "lighten" is also a mode
// of the long exposure record, so a mode text cannot simply be copied from one to the other.
struct TemporalFrameEchoParameters {
  uint32_t delay = 3;
  float blend = 0.75f;
  float decay = 0.86f;
  std::string mode = "mix";  // "mix", "lighten" or "difference"
  bool usesTemporalFrames = true;
};

// The default orientation is "vertical", while the slit scan record starts from "horizontal"; an
// absent key therefore means something different in each.
struct TemporalTimeShearParameters {
  std::string orientation = "vertical";
  uint32_t depth = 8;
  float amount = 1.0f;
  float phase = 0.0f;
  float blend = 0.75f;
  bool usesTemporalFrames = true;
};

// `frames`, `decay` and `blend` start at the same values as in the long exposure record, but there
// is no common base, so changing a default there leaves this one as it is.
struct TemporalPhosphorPersistenceParameters {
  uint32_t frames = 8;
  float threshold = 0.22f;
  float decay = 0.86f;
  float intensity = 0.9f;
  float blend = 0.75f;
  bool usesTemporalFrames = true;
};

// Has the same seven shape fields and defaults as MotionTrailsParameters, without `samples` and
// `blend`. The two are unrelated types, so a default that should stay alike has to be changed in
// both. The flag starts false here, yet that does not select another path, because the callers set
// it to true for this type.
struct TemporalMotionTrailsParameters {
  float angle = 0.0f;
  float length = 8.0f;
  std::string lengthUnit = qj::default_unit_percent();
  float decay = 0.85f;
  float highlightThreshold = 0.7f;
  float knee = 0.08f;
  float intensity = 1.0f;
  bool usesTemporalFrames = false;
};

// One record serves both paths of the effect, and input without the flag takes the path that is
// not temporal. The limits on `samples` are applied by the effect and not here: the record may
// hold 0 or 1000, which then count as 1 and 256.
struct MotionTrailsParameters {
  float angle = 0.0f;
  float length = 8.0f;
  std::string lengthUnit = qj::default_unit_percent();
  float decay = 0.85f;
  float highlightThreshold = 0.7f;
  float knee = 0.08f;
  float intensity = 1.0f;
  uint32_t samples = 64;            // 0 counts as 1, at most 256
  std::string blend = "screen";     // "add" or "additive" add; anything else screens
  bool usesTemporalFrames = false;  // true takes the temporal path
};

// Block size and search radius are scaled separately, each by its own unit. In a 1920 by 1080
// frame the defaults come to 43.2 and 21.6 pixels. As in the temporal motion trails record, the
// false flag is only a starting value that the callers overwrite.
struct TemporalDataMoshParameters {
  float moshBlockSize = 4.0f;
  std::string moshBlockSizeUnit = qj::default_unit_percent();
  float searchRadius = 2.0f;
  std::string searchRadiusUnit = qj::default_unit_percent();
  float motionScale = 1.0f;
  float residualMix = 0.08f;
  float trail = 0.12f;
  float iframeRate = 0.0f;
  // Input without a seed gets 0, so effects that leave it out all share one seed.
  uint32_t seed = 0;
  bool usesTemporalFrames = false;
};

// ---------------------------------------------------------------------------------------
// Descriptions.

inline const auto& describe(qj::tag<TemporalFeedbackWarpParameters>) {
  using R = TemporalFeedbackWarpParameters;
  // The description is a function-local static: the first call builds it, which the language makes
  // thread safe, and later calls return the same object, so the reference stays valid. The unnamed
  // tag argument only picks the overload. `.alias` belongs to the field named just before it, so
  // "linearAngle" also fills `angle`; moved down one line it would attach to `decay`.
  static const auto desc = qj::record<R>("TemporalFeedbackWarpParameters")
                               .field("warpMode", &R::warpMode)
                               .field("feedback", &R::feedback)
                               .field("zoom", &R::zoom)
                               .field("rotation", &R::rotation)
                               .field("offsetX", &R::offsetX)
                               .field("offsetXUnit", &R::offsetXUnit)
                               .field("offsetY", &R::offsetY)
                               .field("offsetYUnit", &R::offsetYUnit)
                               .field("linearDistance", &R::linearDistance)
                               .field("linearDistanceUnit", &R::linearDistanceUnit)
                               .field("angle", &R::angle)
                               .alias("linearAngle")
                               .field("decay", &R::decay)
                               .field("mix", &R::mix)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  // The return type is deduced from the static, so this body, and not just a declaration, has to
  // be visible before any code that calls describe for the record.
  return desc;
}
inline const auto& describe(qj::tag<TemporalRgbDelayParameters>) {
  using R = TemporalRgbDelayParameters;
  // The member pointer decides where a value lands, not the key text. Pairing "redLag" with
  // &R::blueLag would still compile, since both are floats, and would fill the wrong channel.
  static const auto desc = qj::record<R>("TemporalRgbDelayParameters")
                               .field("redLag", &R::redLag)
                               .field("greenLag", &R::greenLag)
                               .field("blueLag", &R::blueLag)
                               .field("shiftX", &R::shiftX)
                               .field("shiftXUnit", &R::shiftXUnit)
                               .field("shiftY", &R::shiftY)
                               .field("shiftYUnit", &R::shiftYUnit)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}
inline const auto& describe(qj::tag<TemporalPixelSmearParameters>) {
  using R = TemporalPixelSmearParameters;
  // When a description is copied for a new record, the compiler checks the member names through R,
  // but not the record name given here as text.
  static const auto desc = qj::record<R>("TemporalPixelSmearParameters")
                               .field("threshold", &R::threshold)
                               .field("distance", &R::distance)
                               .field("distanceUnit", &R::distanceUnit)
                               .field("angle", &R::angle)
                               .field("strength", &R::strength)
                               .field("decay", &R::decay)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}
inline const auto& describe(qj::tag<TemporalFreezeHoldoutParameters>) {
  using R = TemporalFreezeHoldoutParameters;
  static const auto desc = qj::record<R>("TemporalFreezeHoldoutParameters")
                               .field("threshold", &R::threshold)
                               .field("hold", &R::hold)
                               .field("refresh", &R::refresh)
                               .field("decay", &R::decay)
                               .field("invert", &R::invert)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}
inline const auto& describe(qj::tag<TemporalSlitScanParameters>) {
  using R = TemporalSlitScanParameters;
  static const auto desc = qj::record<R>("TemporalSlitScanParameters")
                               .field("orientation", &R::orientation)
                               .field("position", &R::position)
                               .field("width", &R::width)
                               .field("softness", &R::softness)
                               .field("phase", &R::phase)
                               .field("blend", &R::blend)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}
inline const auto& describe(qj::tag<TemporalDifferenceParameters>) {
  using R = TemporalDifferenceParameters;
  static const auto desc = qj::record<R>("TemporalDifferenceParameters")
                               .field("threshold", &R::threshold)
                               .field("gain", &R::gain)
                               .field("blend", &R::blend)
                               .field("colorize", &R::colorize)
                               .field("invert", &R::invert)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}
inline const auto& describe(qj::tag<TemporalPixelSortParameters>) {
  using R = TemporalPixelSortParameters;
  // A length and its unit are two independent keys. Input that holds only "intervalUnit" with the
  // text "px" keeps the default 8 and turns it from eight percent into eight pixels, so in a 1920
  // by 1080 frame the chunk drops from 86 to 8.
  static const auto desc = qj::record<R>("TemporalPixelSortParameters")
                               .field("threshold", &R::threshold)
                               .field("interval", &R::interval)
                               .field("intervalUnit", &R::intervalUnit)
                               .field("direction", &R::direction)
                               .field("amount", &R::amount)
                               .field("reverse", &R::reverse)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}
inline const auto& describe(qj::tag<TemporalLongExposureParameters>) {
  using R = TemporalLongExposureParameters;
  // `.with` sets qj::read_lenient_u32 as the reader of the field just named. The uint32_t members
  // of these records are all described this way, so a new one should get the same line.
  static const auto desc = qj::record<R>("TemporalLongExposureParameters")
                               .field("frames", &R::frames)
                               .with(qj::read_lenient_u32)
                               .field("decay", &R::decay)
                               .field("blend", &R::blend)
                               .field("exposure", &R::exposure)
                               .field("mode", &R::mode)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}
inline const auto& describe(qj::tag<TemporalFrameEchoParameters>) {
  using R = TemporalFrameEchoParameters;
  static const auto desc = qj::record<R>("TemporalFrameEchoParameters")
                               .field("delay", &R::delay)
                               .with(qj::read_lenient_u32)
                               .field("blend", &R::blend)
                               .field("decay", &R::decay)
                               .field("mode", &R::mode)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}
inline const auto& describe(qj::tag<TemporalTimeShearParameters>) {
  using R = TemporalTimeShearParameters;
  // `.with` has to stay between "depth" and "amount"; one line lower it would give the unsigned
  // reader to a float.
  static const auto desc = qj::record<R>("TemporalTimeShearParameters")
                               .field("orientation", &R::orientation)
                               .field("depth", &R::depth)
                               .with(qj::read_lenient_u32)
                               .field("amount", &R::amount)
                               .field("phase", &R::phase)
                               .field("blend", &R::blend)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}
inline const auto& describe(qj::tag<TemporalPhosphorPersistenceParameters>) {
  using R = TemporalPhosphorPersistenceParameters;
  static const auto desc = qj::record<R>("TemporalPhosphorPersistenceParameters")
                               .field("frames", &R::frames)
                               .with(qj::read_lenient_u32)
                               .field("threshold", &R::threshold)
                               .field("decay", &R::decay)
                               .field("intensity", &R::intensity)
                               .field("blend", &R::blend)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}
inline const auto& describe(qj::tag<TemporalMotionTrailsParameters>) {
  using R = TemporalMotionTrailsParameters;
  // The order of these eight fields is the numbering that match_temporal_motion_trails_field uses,
  // from "angle" as 0 to "usesTemporalFrames" as 7. A field inserted or moved here needs the same
  // change in that table.
  static const auto desc = qj::record<R>("TemporalMotionTrailsParameters")
                               .field("angle", &R::angle)
                               .field("length", &R::length)
                               .field("lengthUnit", &R::lengthUnit)
                               .field("decay", &R::decay)
                               .field("highlightThreshold", &R::highlightThreshold)
                               .field("knee", &R::knee)
                               .field("intensity", &R::intensity)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}
inline const auto& describe(qj::tag<MotionTrailsParameters>) {
  using R = MotionTrailsParameters;
  // The first seven keys stand in the same places as in the temporal record, but place 7 is
  // "samples" here and "usesTemporalFrames" there, so the key table of that record does not fit
  // this one.
  static const auto desc = qj::record<R>("MotionTrailsParameters")
                               .field("angle", &R::angle)
                               .field("length", &R::length)
                               .field("lengthUnit", &R::lengthUnit)
                               .field("decay", &R::decay)
                               .field("highlightThreshold", &R::highlightThreshold)
                               .field("knee", &R::knee)
                               .field("intensity", &R::intensity)
                               .field("samples", &R::samples)
                               .with(qj::read_lenient_u32)
                               .field("blend", &R::blend)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}
inline const auto& describe(qj::tag<TemporalDataMoshParameters>) {
  using R = TemporalDataMoshParameters;
  // Absent keys keep their defaults one by one: input that names only a block size still searches
  // with the default radius of two percent.
  static const auto desc = qj::record<R>("TemporalDataMoshParameters")
                               .field("moshBlockSize", &R::moshBlockSize)
                               .field("moshBlockSizeUnit", &R::moshBlockSizeUnit)
                               .field("searchRadius", &R::searchRadius)
                               .field("searchRadiusUnit", &R::searchRadiusUnit)
                               .field("motionScale", &R::motionScale)
                               .field("residualMix", &R::residualMix)
                               .field("trail", &R::trail)
                               .field("iframeRate", &R::iframeRate)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32)
                               .field("usesTemporalFrames", &R::usesTemporalFrames);
  return desc;
}

// ---------------------------------------------------------------------------------------
// Readers (borrowing the value; the temporal motion trails record also in the form that
// takes the value over).

std::expected<TemporalFeedbackWarpParameters, std::string> parse_temporal_feedback_warp_parameters(
    const qj::Value& v);
// A failure comes back as the text in std::expected, not as a record of defaults. Callers must
// test the result before dereferencing it, since dereferencing one that holds an error is
// undefined.
std::expected<TemporalRgbDelayParameters, std::string> parse_temporal_rgb_delay_parameters(
    const qj::Value& v);
std::expected<TemporalPixelSmearParameters, std::string> parse_temporal_pixel_smear_parameters(
    const qj::Value& v);
std::expected<TemporalFreezeHoldoutParameters, std::string>
parse_temporal_freeze_holdout_parameters(const qj::Value& v);
std::expected<TemporalSlitScanParameters, std::string> parse_temporal_slit_scan_parameters(
    const qj::Value& v);
std::expected<TemporalDifferenceParameters, std::string> parse_temporal_difference_parameters(
    const qj::Value& v);
std::expected<TemporalPixelSortParameters, std::string> parse_temporal_pixel_sort_parameters(
    const qj::Value& v);
std::expected<TemporalLongExposureParameters, std::string> parse_temporal_long_exposure_parameters(
    const qj::Value& v);
std::expected<TemporalFrameEchoParameters, std::string> parse_temporal_frame_echo_parameters(
    const qj::Value& v);
std::expected<TemporalTimeShearParameters, std::string> parse_temporal_time_shear_parameters(
    const qj::Value& v);
std::expected<TemporalPhosphorPersistenceParameters, std::string>
parse_temporal_phosphor_persistence_parameters(const qj::Value& v);
std::expected<TemporalMotionTrailsParameters, std::string> parse_temporal_motion_trails_parameters(
    const qj::Value& v);
// Overload resolution picks this form for a temporary or for std::move(v), and the borrowing form
// for a named value. After the call the caller should no longer rely on what the value held.
std::expected<TemporalMotionTrailsParameters, std::string> parse_temporal_motion_trails_parameters(
    qj::Value&& v);
std::expected<MotionTrailsParameters, std::string> parse_motion_trails_parameters(
    const qj::Value& v);
std::expected<TemporalDataMoshParameters, std::string> parse_temporal_data_mosh_parameters(
    const qj::Value& v);

// Key table of the temporal motion trails record: the field index of a key ("angle" 0 ...
// "usesTemporalFrames" 7), matched byte for byte; any other key gives
// temporal_motion_trails_no_field and the reader skips the member unread.
inline constexpr size_t temporal_motion_trails_no_field = 8;
// The whole key has to match, so "length" gives 1, "lengthUnit" gives 2 and "Angle" gives 8. The
// constant for no field must stay one past the last index: a ninth field would take 8 and push it
// to 9.
size_t match_temporal_motion_trails_field(std::string_view key);

}  // namespace quorvane::effects
