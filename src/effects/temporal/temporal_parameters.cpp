/*
 * Turns JSON values into the temporal parameter records and maps motion trails key names to field
 * indices. The readers all delegate to `qj::from_value`, which supplies either the record or the
 * error text.
 */
#include "effects/temporal/temporal_parameters.h"

namespace quorvane::effects {

// Each use defines one reader that takes its value by const reference, so the caller's value stays
// usable.
#define QV_TEMPORAL_READER(Record, name)                        \
  std::expected<Record, std::string> name(const qj::Value& v) { \
    return qj::from_value<Record>(v);                           \
  }

QV_TEMPORAL_READER(TemporalFeedbackWarpParameters, parse_temporal_feedback_warp_parameters)
QV_TEMPORAL_READER(TemporalRgbDelayParameters, parse_temporal_rgb_delay_parameters)
QV_TEMPORAL_READER(TemporalPixelSmearParameters, parse_temporal_pixel_smear_parameters)
QV_TEMPORAL_READER(TemporalFreezeHoldoutParameters, parse_temporal_freeze_holdout_parameters)
QV_TEMPORAL_READER(TemporalSlitScanParameters, parse_temporal_slit_scan_parameters)
QV_TEMPORAL_READER(TemporalDifferenceParameters, parse_temporal_difference_parameters)
QV_TEMPORAL_READER(TemporalPixelSortParameters, parse_temporal_pixel_sort_parameters)
QV_TEMPORAL_READER(TemporalLongExposureParameters, parse_temporal_long_exposure_parameters)
QV_TEMPORAL_READER(TemporalFrameEchoParameters, parse_temporal_frame_echo_parameters)
QV_TEMPORAL_READER(TemporalTimeShearParameters, parse_temporal_time_shear_parameters)
QV_TEMPORAL_READER(TemporalPhosphorPersistenceParameters,
                   parse_temporal_phosphor_persistence_parameters)
QV_TEMPORAL_READER(TemporalMotionTrailsParameters, parse_temporal_motion_trails_parameters)
QV_TEMPORAL_READER(MotionTrailsParameters, parse_motion_trails_parameters)
QV_TEMPORAL_READER(TemporalDataMoshParameters, parse_temporal_data_mosh_parameters)

#undef QV_TEMPORAL_READER

std::expected<TemporalMotionTrailsParameters, std::string> parse_temporal_motion_trails_parameters(
    qj::Value&& v) {
  // A named rvalue reference is an lvalue, so without `std::move` the value would be passed on as
  // one that may not be consumed.
  return qj::from_value<TemporalMotionTrailsParameters>(std::move(v));
}

size_t match_temporal_motion_trails_field(std::string_view key) {
  // Candidates are chosen by length first, so a key of any other length is refused
  // without a comparison.
  auto is = [&](std::string_view k, size_t index) {
    // A key of the right length but another spelling ends here: "width" has 5 letters, fails
    // "angle" and "decay", and yields `temporal_motion_trails_no_field`.
    return key == k ? index : temporal_motion_trails_no_field;
  };
  // Each case label must equal the length of the names under it, or that name can never match. The
  // indices do not follow the case order, and the comparison is case-sensitive.
  switch (key.size()) {
    case 4:
      return is("knee", 5);
    case 5:
      return key == "angle" ? 0 : is("decay", 3);
    case 6:
      return is("length", 1);
    case 9:
      return is("intensity", 6);
    case 10:
      return is("lengthUnit", 2);
    case 18:
      return key == "highlightThreshold" ? 4 : is("usesTemporalFrames", 7);
    default:
      return temporal_motion_trails_no_field;
  }
}

}  // namespace quorvane::effects
