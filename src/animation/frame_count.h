// The frames of a timeline: ceil(duration x rate), the product's rounding error forgiven.
//
// A duration that ends on a frame boundary, such as 2.2 s at 25 frames a second, often gives a
// product a few units in the last place above the whole number (55.00000000000001). Its bare
// ceiling is one frame more than the duration holds, a frame that starts at the duration
// itself. A product less than a millionth of a frame above a whole number of at least 1 counts
// as that number, as the page reads a time within a millionth of a frame of a frame's start as
// that frame. NaN and infinities come back as they are, for the callers' own checks.
#pragma once

#include <cmath>

namespace quorvane::animation {

inline constexpr double kFrameCountTolerance = 1e-6;  // frames

// ceil(product) of `product` = duration x rate, with the tolerance above.
inline double ceil_frame_count(double product) {
  const double whole = std::ceil(product);
  return whole >= 2 && whole - product > 1 - kFrameCountTolerance ? whole - 1 : whole;
}

}  // namespace quorvane::animation
