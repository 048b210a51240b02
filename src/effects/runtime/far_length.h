// The farthest length, in pixels, that the glass, cell, light and material effects hand to
// their programs. It lies far past the largest frame, so every longer length moves a sample
// off the frame just as it does; an endless one (1e39 in a project reads as infinity) is held
// to it instead of reaching a program where 0 x infinity is not a number and blackens the frame.
#pragma once

#include <algorithm>
#include <cmath>

namespace quorvane::effects::runtime {

inline constexpr float kFarLengthPx = 16777216.0f;  // 2^24

// `px` within -kFarLengthPx..kFarLengthPx.
inline float held_length_px(float px) {
  return std::clamp(px, -kFarLengthPx, kFarLengthPx);
}

// `value` unchanged when finite (however large); an endless one becomes `far` of its sign.
inline float held_endless(float value, float far) {
  return std::isinf(value) ? std::copysign(far, value) : value;
}

}  // namespace quorvane::effects::runtime
