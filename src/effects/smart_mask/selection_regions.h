// The regions of the select effect: each is a magic-wand region grown from a seed point or
// a polygon through drawn points, and adds to or subtracts from the selection built so far.
//
// Free texts: `op` "subtract" subtracts; "add" and any other text add (per-pixel maximum).
// `regionType` "wand", "polygon" and "magnetic_polygon"; any other text gives an empty
// region. The wand takes the pixel nearest to seed * (size - 1), with the seed kept in
// 0..1, and matches pixels whose RGB distance from it is at most `tolerance` (above 255
// counts as 255). The reader clamps nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

// A polygon vertex, as fractions of the image width and height.
struct Point {
  double x = 0.0;  // required
  double y = 0.0;  // required
};

struct SelectRegion {
  std::string id;
  std::string op = "add";
  std::string regionType = "wand";
  std::vector<Point> points;  // polygon vertices in drawing order
  double seedX = 0.5;
  double seedY = 0.5;
  uint32_t tolerance = 32;
  bool contiguous = true;  // grow through matching neighbours only
};

inline const auto& describe(qj::tag<Point>) {
  static const auto desc =
      qj::record<Point>("Point").field("x", &Point::x).required().field("y", &Point::y).required();
  return desc;
}
inline const auto& describe(qj::tag<SelectRegion>) {
  using R = SelectRegion;
  static const auto desc = qj::record<R>("SelectRegion")
                               .field("id", &R::id)
                               .field("op", &R::op)
                               .field("regionType", &R::regionType)
                               .field("points", &R::points)
                               .field("seedX", &R::seedX)
                               .field("seedY", &R::seedY)
                               .field("tolerance", &R::tolerance)
                               .with(qj::read_lenient_u32)
                               .field("contiguous", &R::contiguous);
  return desc;
}

// One region, one point. A list of regions is declared as std::vector<SelectRegion>.
std::expected<SelectRegion, std::string> parse_select_region(const qj::Value& v);
std::expected<Point, std::string> parse_point(const qj::Value& v);

}  // namespace quorvane::effects
