// Parameters of the "pixel_stretch" effect: a free-form warp quad (four corners, with
// optional cubic Bezier handles on its edges) whose base edge is sampled and dragged across
// the quad as streaks, with soft edges, an optional averaging band along the base edge and
// an optional helical twist of the streaks. `Point2` and `TwistStop` exist only inside it.
//
// Every key is optional and every member of the nested records defaults to 0. Positions
// are fractions of the frame's width and height from its top-left corner. Only an absent
// `corners` takes the default quad; an empty array stays empty. The optional members take
// null as none. `baseEdge` and `bandTaps` are read leniently (rounded, clamped to
// 0..4294967295); everything else is stored as given and interpreted by the effect.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct Point2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Point2&, const Point2&) = default;
};

// One stop of the twist: the angle (degrees) at a depth across the quad (0 base, 1 far).
struct TwistStop {
  float v = 0.0f;
  float angleDeg = 0.0f;
  friend bool operator==(const TwistStop&, const TwistStop&) = default;
};

// The quad in the middle of the frame: top-left, top-right, bottom-right, bottom-left.
inline std::vector<Point2> default_pixel_stretch_corners() {
  return {{0.35f, 0.25f}, {0.65f, 0.25f}, {0.65f, 0.75f}, {0.35f, 0.75f}};
}

struct PixelStretchParameters {
  std::vector<Point2> corners = default_pixel_stretch_corners();  // edge k: corner k to k+1
  std::optional<std::vector<Point2>> edgeHandles;                 // points 2k, 2k+1 bend edge k
  uint32_t baseEdge = 2;                                          // the sampled edge, modulo 4
  float extent = 1.0f;
  float sampleOffset = 0.0f;
  std::string sampleOffsetUnit = qj::default_unit_percent();
  float feather = 0.0f;
  std::string featherUnit = qj::default_unit_percent();
  std::optional<float> startFeather;  // none: `feather`
  std::optional<float> endFeather;
  std::optional<std::string> startFeatherUnit;  // none: `featherUnit`
  std::optional<std::string> endFeatherUnit;
  float band = 0.0f;
  std::string bandUnit = qj::default_unit_percent();
  uint32_t bandTaps = 1;
  bool bilinear = true;
  std::vector<TwistStop> twistStops;
  std::string twistInterp = "linear";
};

inline const auto& describe(qj::tag<Point2>) {
  static const auto desc =
      qj::record<Point2>("Point2").field("x", &Point2::x).field("y", &Point2::y);
  return desc;
}

inline const auto& describe(qj::tag<TwistStop>) {
  static const auto desc = qj::record<TwistStop>("TwistStop")
                               .field("v", &TwistStop::v)
                               .field("angleDeg", &TwistStop::angleDeg);
  return desc;
}

inline const auto& describe(qj::tag<PixelStretchParameters>) {
  using R = PixelStretchParameters;
  static const auto desc = qj::record<R>("PixelStretchParameters")
                               .field("corners", &R::corners)
                               .field("edgeHandles", &R::edgeHandles)
                               .field("baseEdge", &R::baseEdge)
                               .with(qj::read_lenient_u32)
                               .field("extent", &R::extent)
                               .field("sampleOffset", &R::sampleOffset)
                               .field("sampleOffsetUnit", &R::sampleOffsetUnit)
                               .field("feather", &R::feather)
                               .field("featherUnit", &R::featherUnit)
                               .field("startFeather", &R::startFeather)
                               .field("endFeather", &R::endFeather)
                               .field("startFeatherUnit", &R::startFeatherUnit)
                               .field("endFeatherUnit", &R::endFeatherUnit)
                               .field("band", &R::band)
                               .field("bandUnit", &R::bandUnit)
                               .field("bandTaps", &R::bandTaps)
                               .with(qj::read_lenient_u32)
                               .field("bilinear", &R::bilinear)
                               .field("twistStops", &R::twistStops)
                               .field("twistInterp", &R::twistInterp);
  return desc;
}

std::expected<PixelStretchParameters, std::string> parse_pixel_stretch_parameters(
    const qj::Value& v);
std::expected<Point2, std::string> parse_point2(const qj::Value& v);
std::expected<TwistStop, std::string> parse_twist_stop(const qj::Value& v);

}  // namespace quorvane::effects
