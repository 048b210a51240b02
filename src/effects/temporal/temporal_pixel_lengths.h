// The lengths in pixels of the temporal records at the render scale: a render at a reduced
// scale draws a pixel length at the size it has in the full render, and a percent length,
// relative to the frame already, keeps its value. Records without lengths are left as read.
#pragma once

#include "effects/runtime/units.h"
#include "effects/temporal/temporal_parameters.h"

namespace quorvane::effects {

inline void scale_temporal_pixel_lengths(TemporalFeedbackWarpParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.offsetX, p.offsetXUnit, render_scale);
  runtime::scale_pixel_length(p.offsetY, p.offsetYUnit, render_scale);
  runtime::scale_pixel_length(p.linearDistance, p.linearDistanceUnit, render_scale);
}
inline void scale_temporal_pixel_lengths(TemporalRgbDelayParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.shiftX, p.shiftXUnit, render_scale);
  runtime::scale_pixel_length(p.shiftY, p.shiftYUnit, render_scale);
}
inline void scale_temporal_pixel_lengths(TemporalPixelSmearParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.distance, p.distanceUnit, render_scale);
}
inline void scale_temporal_pixel_lengths(TemporalPixelSortParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.interval, p.intervalUnit, render_scale);
}
inline void scale_temporal_pixel_lengths(TemporalMotionTrailsParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.length, p.lengthUnit, render_scale);
}
inline void scale_temporal_pixel_lengths(MotionTrailsParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.length, p.lengthUnit, render_scale);
}
inline void scale_temporal_pixel_lengths(TemporalDataMoshParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.moshBlockSize, p.moshBlockSizeUnit, render_scale);
  runtime::scale_pixel_length(p.searchRadius, p.searchRadiusUnit, render_scale);
}
// Freeze holdout, slit scan, difference and the history records hold no lengths.
template <class Record>
void scale_temporal_pixel_lengths(Record&, float) {}

}  // namespace quorvane::effects
