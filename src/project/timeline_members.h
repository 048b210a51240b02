// The leading members that the animation export request's records share with the project
// document's records of the same names: the same keys, kinds, presence and positions.
#pragma once

#include "json/record.h"

namespace quorvane::project {

template <class R>
auto& describe_animation_project_head(json::RecordDesc<R>& d) {
  return d.field("id", &R::id)
      .required()
      .field("name", &R::name)
      .required()
      .field("duration", &R::duration)
      .required()
      .field("frameRate", &R::frameRate)
      .required()
      .field("frameStep", &R::frameStep);
}

template <class R>
auto& describe_animation_track_head(json::RecordDesc<R>& d) {
  return d.field("id", &R::id)
      .required()
      .field("effectId", &R::effectId)
      .required()
      .field("parameterPath", &R::parameterPath)
      .required()
      .field("keyframes", &R::keyframes)
      .required();
}

template <class R>
auto& describe_keyframe_head(json::RecordDesc<R>& d) {
  return d.field("id", &R::id)
      .required()
      .field("name", &R::name)
      .omit_none()
      .field("timestamp", &R::timestamp)
      .required()
      .field("value", &R::value)
      .required()
      .field("interpolation", &R::interpolation)
      .required()
      .field("bezier", &R::bezier)
      .omit_none();
}

}  // namespace quorvane::project
