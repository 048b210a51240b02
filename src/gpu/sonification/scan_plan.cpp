/*
 * Plans how a frame is scanned at an angle, by working out for each row which pixels of one grid
 * land inside the other. The plan computes the size of the rotated grid, then row spans in both
 * directions, and packs them into one table with the matching rotation terms. Running offsets give
 * every row its place in a gap-free stream.
 */
#include "gpu/sonification/scan_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane::gpu {

namespace {

constexpr float kDegToRad = 0.017453292f;

uint32_t ceil_u32(float v) {
  // NaN and negatives give 0. The float literal 4294967295 rounds to 2^32, so anything the cast
  // could not hold saturates instead.
  const float c = std::ceil(v);
  if (!(c > 0.0f)) return 0;
  if (c >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(c);
}

// The first x in 0..n for which pred holds (n when none); pred is monotone (false, then true).
template <class Pred>
uint32_t first_true(uint32_t n, Pred pred) {
  // Everything below lo fails and everything from hi on holds; n is never passed to pred, so n = 0
  // is fine.
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (pred(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// [lo, hi) of the positions x in 0..n where 0 <= f(x) <= bound, f linear with this slope.
template <class F>
std::array<uint32_t, 2> inside_range(uint32_t n, bool rising, float bound, F f) {
  // A falling f meets the upper bound first, so the two tests swap places. With slope 0 f is
  // constant and the result is the full range or an empty one.
  if (rising) {
    return {first_true(n, [&](uint32_t x) { return f(x) >= 0.0f; }),
            first_true(n, [&](uint32_t x) { return f(x) > bound; })};
  }
  return {first_true(n, [&](uint32_t x) { return f(x) <= bound; }),
          first_true(n, [&](uint32_t x) { return f(x) < 0.0f; })};
}

float centre(uint32_t n) {
  // Pixel positions are whole numbers, so 4 pixels centre on 1.5.
  return static_cast<float>(n == 0 ? 0 : n - 1) / 2.0f;
}

}  // namespace

RowSpans sonification_scan_row_spans(uint32_t aw, uint32_t ah, uint32_t bw, uint32_t bh, float c,
                                     float s) {
  RowSpans out;
  out.spans.reserve(bh);
  const float acx = centre(aw), acy = centre(ah), bcx = centre(bw), bcy = centre(bh);
  const float xbound = static_cast<float>(aw) - 1.0f;
  const float ybound = static_cast<float>(ah) - 1.0f;
  for (uint32_t y = 0; y < bh; ++y) {
    const float dy = static_cast<float>(y) - bcy;
    const auto fx = [&](uint32_t x) { return c * (static_cast<float>(x) - bcx) + s * dy + acx; };
    const auto fy = [&](uint32_t x) { return -s * (static_cast<float>(x) - bcx) + c * dy + acy; };
    const auto rx = inside_range(bw, c >= 0.0f, xbound, fx);
    const auto ry = inside_range(bw, -s >= 0.0f, ybound, fy);
    const uint32_t start = std::max(rx[0], ry[0]);
    uint32_t end = std::min({rx[1], ry[1], bw});
    // Ranges that do not overlap would leave end below start and make the unsigned difference
    // wrap; this turns them into an empty span.
    end = std::max(end, start);
    // The offset is the count of pixels in earlier rows, capped at the 32-bit maximum while the
    // total keeps counting.
    const auto offset = static_cast<uint32_t>(std::min<uint64_t>(out.total, UINT32_MAX));
    out.spans.push_back({start, end, offset, 0});
    out.total += end - start;
  }
  return out;
}

std::array<uint32_t, 2> rotated_scan_size(uint32_t width, uint32_t height, float angle_deg) {
  const float t = angle_deg * kDegToRad;
  const float c = std::fabs(std::cos(t));
  const float s = std::fabs(std::sin(t));
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // The bounding box of the turned frame, rounded up: 100x50 at 45 degrees gives 0.7071 x 150 =
  // 106.07, so 107x107.
  return {ceil_u32(s * h + c * w), ceil_u32(c * h + s * w)};
}

SonificationScanPlan build_sonification_scan_plan(uint32_t width, uint32_t height,
                                                  float angle_deg) {
  const float t = angle_deg * kDegToRad;
  const float c = std::cos(t);
  const float s = std::sin(t);
  SonificationScanPlan plan;
  const auto [rw, rh] = rotated_scan_size(width, height, angle_deg);
  plan.rotated_width = rw;
  plan.rotated_height = rh;
  // Forward spans walk the rotated grid and look up source positions, inverse spans do the
  // opposite; hence the swapped sizes and the opposite sign of s.
  RowSpans forward = sonification_scan_row_spans(width, height, rw, rh, c, -s);
  RowSpans inverse = sonification_scan_row_spans(rw, rh, width, height, c, s);
  plan.stream_length = static_cast<uint32_t>(std::min<uint64_t>(forward.total, UINT32_MAX));
  plan.rows = std::move(forward.spans);
  // The first rh rows are forward and the next height rows inverse, so inverse row y sits at index
  // rh + y. Its offsets start again from 0.
  plan.rows.insert(plan.rows.end(), inverse.spans.begin(), inverse.spans.end());
  plan.params.dimensions[0] = width;
  plan.params.dimensions[1] = height;
  plan.params.dimensions[2] = rw;
  plan.params.dimensions[3] = rh;
  plan.params.rotation[0] = c;
  // Stored with the sign used for the forward spans, so the two must change together.
  plan.params.rotation[1] = -s;
  return plan;
}

}  // namespace quorvane::gpu
