#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "effects/scene3d/mesh/svg_stroke.h"
#include "effects/scene3d/mesh/text_mesh.h"

namespace quorvane::effects::scene3d {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The area the outline covers (holes count negative) and its bounds.
struct Covered {
  float area = 0;
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  size_t contours = 0;
};
Covered covered(const std::vector<Contour>& outline) {
  Covered c;
  c.contours = outline.size();
  for (const Contour& k : outline) {
    c.area += contour_signed_area(k);
    for (const Vec2& p : k) {
      c.x0 = std::min(c.x0, p[0]);
      c.x1 = std::max(c.x1, p[0]);
      c.y0 = std::min(c.y0, p[1]);
      c.y1 = std::max(c.y1, p[1]);
    }
  }
  return c;
}

TEST(SvgStroke, JoinsAndCapsCoverTheirArea) {
  const StrokePolyline segment{{{0, 0}, {10, 0}}, false};
  const StrokePolyline corner{{{0, 0}, {10, 0}, {10, 10}}, false};  // a left turn of 90 degrees
  const StrokePolyline square{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, true};
  struct Case {
    const char* name;
    StrokePolyline line;
    StrokeJoin join;
    StrokeCap cap;
    float miter_limit;
    float area, x0, x1, y0;
    size_t contours;
  };
  // Width 2 throughout. Two 10 x 2 rectangles meeting at a corner cover 39; the outer
  // corner adds a 1 x 1 square (miter), half of it (bevel) or a quarter disc (round).
  const Case cases[] = {
      {"butt", segment, StrokeJoin::miter, StrokeCap::butt, 4, 20, 0, 10, -1, 1},
      {"square cap", segment, StrokeJoin::miter, StrokeCap::square, 4, 24, -1, 11, -1, 1},
      {"round cap", segment, StrokeJoin::miter, StrokeCap::round, 4, 20 + kPi, -1, 11, -1, 1},
      {"miter", corner, StrokeJoin::miter, StrokeCap::butt, 4, 40, 0, 11, -1, 1},
      {"miter over its limit bevels", corner, StrokeJoin::miter, StrokeCap::butt, 1.2f, 39.5f, 0, 11, -1, 1},
      {"bevel", corner, StrokeJoin::bevel, StrokeCap::butt, 4, 39.5f, 0, 11, -1, 1},
      {"round join", corner, StrokeJoin::round, StrokeCap::butt, 4, 39 + kPi / 4, 0, 11, -1, 1},
      // A closed square is a ring: 12 x 12 less the 8 x 8 hole, with its corners mitred.
      {"closed ring", square, StrokeJoin::miter, StrokeCap::round, 4, 80, -1, 11, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StrokeStyle style{2.0f, c.join, c.cap, c.miter_limit, 4.0f};
    const StrokePolyline lines[] = {c.line};
    const Covered got = covered(stroke_outline(lines, style).value());
    EXPECT_NEAR(got.area, c.area, c.area * 0.004f);
    EXPECT_NEAR(got.x0, c.x0, 1e-4f);
    EXPECT_NEAR(got.x1, c.x1, 1e-4f);
    EXPECT_NEAR(got.y0, c.y0, 1e-4f);
    EXPECT_EQ(got.contours, c.contours);
  }
  // A right turn mitres on the other side; a full reversal with round joins ends round.
  const StrokePolyline right_turn[] = {{{{0, 0}, {10, 0}, {10, -10}}, false}};
  const Covered r = covered(stroke_outline(right_turn, {2.0f, StrokeJoin::miter, StrokeCap::butt, 4, 4}).value());
  EXPECT_NEAR(r.area, 40, 0.01f);
  EXPECT_NEAR(r.y1, 1, 1e-4f);
  const StrokePolyline back[] = {{{{0, 0}, {10, 0}, {0, 0}}, false}};
  EXPECT_NEAR(covered(stroke_outline(back, {2.0f, StrokeJoin::round, StrokeCap::butt, 4, 4}).value()).area,
              20 + kPi / 2, 0.1f);
  // Nothing to cover: no width, or butt caps on a point.
  const StrokePolyline dot[] = {{{{3, 3}, {3, 3}}, false}};
  EXPECT_TRUE(stroke_outline(dot, {2.0f, StrokeJoin::miter, StrokeCap::butt, 4, 1}).value().empty());
  EXPECT_NEAR(covered(stroke_outline(dot, {2.0f, StrokeJoin::miter, StrokeCap::square, 4, 1}).value()).area, 4, 1e-4f);
  const StrokePolyline lines[] = {segment};
  EXPECT_TRUE(stroke_outline(lines, {0.0f, StrokeJoin::miter, StrokeCap::round, 4, 1}).value().empty());
  EXPECT_TRUE(stroke_outline(lines, {NAN, StrokeJoin::miter, StrokeCap::round, 4, 1}).value().empty());
}

float length_of(const StrokePolyline& l) {
  float s = 0;
  for (size_t i = 1; i < l.points.size(); ++i) {
    s += std::hypot(l.points[i][0] - l.points[i - 1][0], l.points[i][1] - l.points[i - 1][1]);
  }
  return s;
}

TEST(SvgStroke, DashPatternsCutTheLine) {
  const StrokePolyline ten{{{0, 0}, {4, 0}, {10, 0}}, false};
  struct Case {
    const char* name;
    std::vector<float> pattern;
    float offset;
    std::vector<std::pair<float, float>> dashes;  // x from, x to
  };
  const Case cases[] = {
      {"plain", {2, 1}, 0, {{0, 2}, {3, 5}, {6, 8}, {9, 10}}},
      {"offset into a dash", {2, 1}, 1, {{0, 1}, {2, 4}, {5, 7}, {8, 10}}},
      {"negative offset counts from the end", {2, 1}, -1, {{1, 3}, {4, 6}, {7, 9}}},
      {"offset beyond a period", {2, 1}, 7, {{0, 1}, {2, 4}, {5, 7}, {8, 10}}},
      {"odd list repeats", {3}, 0, {{0, 3}, {6, 9}}},
      {"zero-length dashes stay points", {0, 4}, 0, {{0, 0}, {4, 4}, {8, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StrokePolyline lines[] = {ten};
    const auto got = dash_polylines(lines, c.pattern, c.offset);
    ASSERT_EQ(got.size(), c.dashes.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].points.front()[0], c.dashes[i].first, 1e-5f);
      EXPECT_NEAR(got[i].points.back()[0], c.dashes[i].second, 1e-5f);
      EXPECT_FALSE(got[i].closed);
    }
  }
  // The dash across the bend keeps the bend's point.
  const StrokePolyline lines[] = {ten};
  EXPECT_EQ(dash_polylines(lines, std::vector<float>{5, 1}, 0)[0].points.size(), 3u);
  // A closed square is dashed round its closing edge: 40 units in dashes of 5 with gaps of 5.
  const StrokePolyline square[] = {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true}};
  const auto ring = dash_polylines(square, std::vector<float>{5, 5}, 0);
  ASSERT_EQ(ring.size(), 4u);
  float total = 0;
  for (const auto& d : ring) total += length_of(d);
  EXPECT_NEAR(total, 20, 1e-4f);
  EXPECT_NEAR(ring.back().points.back()[1], 5, 1e-4f);  // the last dash ends half way up x = 0
  // Patterns SVG rejects leave the stroke solid; a line without length has nothing to dash.
  for (const std::vector<float>& bad : {std::vector<float>{}, {0, 0}, {2, -1}, {NAN, 1}}) {
    EXPECT_FALSE(normalise_dash_pattern(bad).has_value());
    EXPECT_EQ(dash_polylines(lines, bad, 0).size(), 1u);
  }
  // A pattern far finer than the line is cut into a bounded number of dashes.
  EXPECT_EQ(dash_polylines(lines, std::vector<float>{1e-5f, 1e-5f}, 0).size(), 65536u);
  const StrokePolyline point[] = {{{{1, 1}, {1, 1}}, false}};
  EXPECT_TRUE(dash_polylines(point, std::vector<float>{1, 1}, 0).empty());
}

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

float max_x(const SceneMesh& m) {
  float hi = -1e9f;
  for (const Vec3& p : m.positions) hi = std::max(hi, p[0]);
  return hi;
}

TEST(SvgStroke, SvgStrokesBecomeSolids) {
  const qj::Value flat{{"bevelSize", 0}};
  // A line has no fill; its stroke (square caps, width 4, scaled twice by the transform)
  // reaches 2 x (90 + 2) in x.
  auto line = build_svg_item_mesh(bytes(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
      <g transform="scale(2)"><line x1="10" y1="20" x2="90" y2="20" stroke="black" stroke-width="4"
        stroke-linecap="square"/></g></svg>)svg"),
                                  flat);
  ASSERT_TRUE(line.has_value()) << line.error();
  ASSERT_FALSE(line->triangles.empty());
  EXPECT_NEAR(max_x(*line), 184.0f, 1e-3f);
  // Fill and stroke make two solids: more triangles than the fill alone.
  const char* shape = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
      <rect x="20" y="20" width="60" height="60" %s/></svg>)";
  char doc[512];
  std::snprintf(doc, sizeof doc, shape, "");
  auto fill = build_svg_item_mesh(bytes(doc), flat);
  std::snprintf(doc, sizeof doc, shape, R"(style="stroke:#000;stroke-width:6;stroke-linejoin:round")");
  auto both = build_svg_item_mesh(bytes(doc), flat);
  std::snprintf(doc, sizeof doc, shape, R"(fill="none" stroke="red" stroke-width="6" stroke-dasharray="10 5")");
  auto dashed = build_svg_item_mesh(bytes(doc), flat);
  ASSERT_TRUE(fill && both && dashed);
  EXPECT_GT(both->triangles.size(), fill->triangles.size());
  EXPECT_NEAR(max_x(*both), 83.0f, 1e-3f);
  EXPECT_GT(dashed->triangles.size(), fill->triangles.size());  // sixteen separate dashes
  // Dashing a path without length fails the item; stroking nothing is skipped.
  auto failed = build_svg_item_mesh(bytes(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
      <path d="M1 1 L1 1" fill="none" stroke="#000" stroke-dasharray="2 2"/></svg>)"),
                                    flat);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "SVG stroke dash could not be expanded");
  auto empty = build_svg_item_mesh(bytes(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
      <path d="M1 1 L1 1" fill="none" stroke="#000"/></svg>)"),
                                   flat);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->triangles.empty());
  // A dashed line of many thousand dashes along one vertical is refused at once instead of
  // merging its pieces for minutes; a few hundred dashes still become solids.
  auto dashed_line = [&](int length) {
    std::snprintf(doc, sizeof doc,
                  R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><line x1="2" y1="18"
                  x2="3" y2="%d" stroke="#000" stroke-width="2" stroke-dasharray="3 1 2"/></svg>)",
                  length);
    return build_svg_item_mesh(bytes(doc), flat);
  };
  auto huge = dashed_line(2000000000);
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().starts_with("SVG stroke is too complex to outline (")) << huge.error();
  auto some = dashed_line(1200);
  ASSERT_TRUE(some.has_value()) << some.error();
  EXPECT_FALSE(some->triangles.empty());
}

}  // namespace
}  // namespace quorvane::effects::scene3d
