/*
 * Checks the puppet warp from triangulation to the finished effect. Pins given as fractions of the
 * frame are turned into pixel positions, a triangle mesh over the frame is built, and each
 * triangle carries rest corners, deformed corners and a depth key to sort by. The tests compare
 * that mesh with simple motions worked out by hand, then check that endless pin values behave like
 * finite ones. The last test also moves the render cancellation watermark, which it reads first so
 * that earlier values do not matter.
 */
#include "effects/puppet_warp/puppet_warp_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "effects/puppet_warp/puppet_warp.h"
#include "effects/runtime/module_frame.h"

namespace {

using namespace quorvane::effects;
using Point = std::array<double, 2>;

// Positions are fractions of size - 1: 0.25 on a frame 97 wide is column 24. Every pin gets the
// same id.
PuppetPin pin(float rx, float ry, float x, float y) {
  PuppetPin p;
  p.id = "p";
  p.restX = rx, p.restY = ry, p.x = x, p.y = y;
  return p;
}

// Works in double and drops the sign, so it measures size and says nothing about the winding.
double tri_area(const std::array<PuppetPoint, 3>& t) {
  return 0.5 * std::fabs((double(t[1].x) - t[0].x) * (double(t[2].y) - t[0].y) -
                         (double(t[1].y) - t[0].y) * (double(t[2].x) - t[0].x));
}

TEST(PuppetDelaunay, TrianglesAreCounterClockwiseCoverTheSquareAndHaveEmptyCircles) {
  std::vector<Point> pts = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  uint32_t s = 7;
  for (int i = 0; i < 400; ++i) {
    s = s * 1664525u + 1013904223u;
    // Gives hundredths from 0 to 99.99, so no point leaves the square spanned by the four corners.
    // The shift drops the low bits, which repeat quickly in such a generator.
    double x = (s >> 8) % 10000 / 100.0;
    s = s * 1664525u + 1013904223u;
    double y = (s >> 8) % 10000 / 100.0;
    pts.push_back({x, y});
  }
  // A grid too: co-circular points everywhere.
  for (int y = 5; y < 100; y += 10) {
    for (int x = 5; x < 100; x += 10) pts.push_back({x + 0.25, y + 0.25});
  }
  const auto tris = delaunay_triangulate(pts);
  double area = 0;
  for (const auto& t : tris) {
    const Point &a = pts[t[0]], &b = pts[t[1]], &c = pts[t[2]];
    // Twice the signed area, positive for counter-clockwise corners in these axes. Zero is
    // allowed, since points may lie on one line.
    const double o = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    ASSERT_GE(o, 0);
    area += o / 2;
    // Circumcentre and radius; no point lies clearly inside.
    const double d = 2 * (a[0] * (b[1] - c[1]) + b[0] * (c[1] - a[1]) + c[0] * (a[1] - b[1]));
    // A nearly flat triangle has no usable circumcentre and would divide by almost zero. Its area
    // has already been added.
    if (std::fabs(d) < 1e-9) continue;
    const double a2 = a[0] * a[0] + a[1] * a[1], b2 = b[0] * b[0] + b[1] * b[1],
                 c2 = c[0] * c[0] + c[1] * c[1];
    const double ux = (a2 * (b[1] - c[1]) + b2 * (c[1] - a[1]) + c2 * (a[1] - b[1])) / d;
    const double uy = (a2 * (c[0] - b[0]) + b2 * (a[0] - c[0]) + c2 * (b[0] - a[0])) / d;
    const double r = std::hypot(a[0] - ux, a[1] - uy);
    for (const Point& p : pts) {
      // The slack grows with the radius. Points on the circle itself must pass, as the fourth
      // corner of each grid square does.
      ASSERT_GE(std::hypot(p[0] - ux, p[1] - uy), r - 1e-6 * std::max(r, 1.0));
    }
  }
  // A gap alone would make the sum too small and an overlap alone too large.
  EXPECT_NEAR(area, 100.0 * 100.0, 1e-6);
}

TEST(PuppetMesh, WithoutPinsTheRestMeshTilesTheFrameAndRepeats) {
  PuppetWarpParameters p;
  // Without expansion the mesh ends at the outer pixel positions 0 and size - 1, so its area is
  // 119 * 69 and not 120 * 70.
  p.meshExpansion = 0;
  const uint32_t w = 120, h = 70;
  const auto mesh = build_puppet_warp_mesh(w, h, p, {});
  double area = 0;
  for (const auto& t : mesh.triangles) {
    for (const auto& c : t.rest) {
      ASSERT_GE(c.x, 0);
      ASSERT_LE(c.x, w - 1);
      ASSERT_GE(c.y, 0);
      ASSERT_LE(c.y, h - 1);
    }
    EXPECT_EQ(t.depth_key, 0);
    area += tri_area(t.rest);
  }
  EXPECT_NEAR(area, double(w - 1) * (h - 1), 1e-2);
  // The second build must match exactly, not within a tolerance: equal input gives the same
  // triangles in the same order.
  const auto again = build_puppet_warp_mesh(w, h, p, {});
  ASSERT_EQ(again.triangles.size(), mesh.triangles.size());
  for (size_t i = 0; i < mesh.triangles.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(again.triangles[i].rest[k].x, mesh.triangles[i].rest[k].x);
      ASSERT_EQ(again.triangles[i].rest[k].y, mesh.triangles[i].rest[k].y);
    }
  }
}

TEST(PuppetMesh, OnePinMovesEveryVertexByItsOffset) {
  PuppetWarpParameters p;
  // The frame is 100 wide, so 10 / 99 of it is a shift of 10 pixels. A single pin gives no second
  // point to derive a scale or turn from, so the whole sheet just slides.
  p.pins = {pin(0.3f, 0.6f, 0.3f + 10.0f / 99, 0.6f)};
  const auto pins = puppet_warp_pins(p.pins, 100, 80);
  const auto mesh = build_puppet_warp_mesh(100, 80, p, pins);
  ASSERT_FALSE(mesh.triangles.empty());
  for (const auto& t : mesh.triangles) {
    for (int k = 0; k < 3; ++k) {
      ASSERT_NEAR(t.deformed[k].x, t.rest[k].x + 10, 1e-3);
      ASSERT_NEAR(t.deformed[k].y, t.rest[k].y, 1e-3);
    }
  }
}

// Pins at columns 24 and 72 of a 97 x 97 frame dragged to 0 and 96: scale 2 in "normal",
// 1 in "rigid", seen at the grid vertex (48, 60) half-way between them.
TEST(PuppetMesh, TwoPinsDraggedApartScaleTheSheetExceptInRigidMode) {
  // The pins lie in row 48 and the vertex 12 rows below. Their distance grows from 48 to 96, so
  // normal mode puts the vertex at 48 + 12 * 2 = 72, and rigid mode keeps 48 + 12 = 60. By
  // symmetry its column stays 48.
  for (auto [mode, expected_y] : {std::pair{"normal", 72.0f}, std::pair{"rigid", 60.0f}}) {
    PuppetWarpParameters p;
    p.meshExpansion = 0;
    p.meshMode = mode;
    p.pins = {pin(0.25f, 0.5f, 0.0f, 0.5f), pin(0.75f, 0.5f, 1.0f, 0.5f)};
    const auto mesh = build_puppet_warp_mesh(97, 97, p, puppet_warp_pins(p.pins, 97, 97));
    bool seen = false;
    for (const auto& t : mesh.triangles) {
      for (int k = 0; k < 3; ++k) {
        if (t.rest[k].x == 48 && t.rest[k].y == 60) {
          seen = true;
          EXPECT_NEAR(t.deformed[k].x, 48, 1e-3) << mode;
          EXPECT_NEAR(t.deformed[k].y, expected_y, 1e-3) << mode;
        }
        if (t.rest[k].x == 24 && t.rest[k].y == 48) {
          EXPECT_EQ(t.deformed[k].x, 0) << mode;  // a vertex on a pin lands on its target
        }
      }
    }
    // Without this the test would pass on a grid that has no vertex at (48, 60).
    EXPECT_TRUE(seen);
  }
}

TEST(PuppetPins, FixedPinsStayAndOnlyExactAutoTurns) {
  // The target and the turn differ from rest on purpose: a fixed pin must ignore both.
  PuppetPin fixed = pin(0.2f, 0.2f, 0.9f, 0.9f);
  fixed.fixed = true;
  fixed.rotationDeg = 45;
  PuppetPin a = pin(0.5f, 0.5f, 0.5f, 0.5f), b = pin(0.7f, 0.5f, 0.5f, 0.7f);
  a.rotationMode = "auto";
  PuppetPin a_caps = a;
  a_caps.rotationMode = "Auto";
  auto pins = puppet_warp_pins({fixed, a, b}, 101, 101);
  EXPECT_EQ(pins[0].target_x, pins[0].rest_x);
  EXPECT_EQ(pins[0].target_y, pins[0].rest_y);
  EXPECT_EQ(pins[0].rotation, 0);
  // Relative to a, b goes from (20, 0) to (0, 20) pixels, and automatic rotation takes a's turn
  // from such movement of other pins.
  EXPECT_GT(std::fabs(pins[1].rotation), 0.1f);  // b turned a quarter about a
  pins = puppet_warp_pins({fixed, a_caps, b}, 101, 101);
  EXPECT_EQ(pins[1].rotation, 0);
  std::vector<PuppetPin> many(40, a);
  // Surplus pins are dropped without an error.
  EXPECT_EQ(puppet_warp_pins(many, 10, 10).size(), kMaxPuppetPins);
}

// An endless pin turn (1e39 in a project reads as infinity) counts as none: a still pin
// passes the frame through and a dragged one builds the mesh of its unturned twin, where the
// turn made every vertex not a number.
TEST(PuppetWarp, EndlessPinTurnsCountAsNone) {
  const float inf = std::numeric_limits<float>::infinity();
  // The first pin rests on its own target and the second is dragged, so the loop covers both the
  // result without a mesh and the one with triangles.
  for (const PuppetPin& base : {pin(0.5f, 0.5f, 0.5f, 0.5f), pin(0.3f, 0.4f, 0.6f, 0.5f)}) {
    PuppetWarpParameters twin;
    twin.pins = {base, pin(0.8f, 0.8f, 0.8f, 0.8f)};
    const auto want = puppet_warp_resident_params(twin, 64, 48);
    for (const float turn : {inf, -inf}) {
      PuppetWarpParameters p = twin;
      p.pins[0].rotationDeg = turn;
      EXPECT_EQ(puppet_warp_pins(p.pins, 64, 48)[0].rotation, 0.0f) << turn;
      const auto got = puppet_warp_resident_params(p, 64, 48);
      ASSERT_EQ(got.has_value(), want.has_value()) << turn;
      if (!want) continue;
      ASSERT_GT(want->triangles.size(), 0u);
      EXPECT_EQ(got->triangles, want->triangles) << turn;
    }
  }
}

// Pins at endless depths in front and behind give the mesh of the deepest finite depths: a
// triangle between them has a depth to sort by, not one that is not a number.
TEST(PuppetWarp, EndlessPinDepthsSortAsTheDeepestFiniteOnes) {
  const float inf = std::numeric_limits<float>::infinity();
  PuppetWarpParameters twin;
  twin.pins = {pin(0.3f, 0.4f, 0.6f, 0.5f), pin(0.7f, 0.6f, 0.4f, 0.5f)};
  // Equal triangles for 1e30 and infinity mean that both are held to the same limit.
  twin.pins[0].depth = 1e30f;
  twin.pins[1].depth = -1e30f;
  const auto want = puppet_warp_resident_params(twin, 64, 48);
  ASSERT_TRUE(want.has_value());
  ASSERT_GT(want->triangles.size(), 0u);
  PuppetWarpParameters p = twin;
  p.pins[0].depth = inf;
  p.pins[1].depth = -inf;
  const PuppetMesh mesh = build_puppet_warp_mesh(64, 48, p, puppet_warp_pins(p.pins, 64, 48));
  // Mixing opposite infinities gives a value that is not a number, and such a key breaks the
  // ordering a sort relies on.
  for (const PuppetMeshTriangle& t : mesh.triangles) ASSERT_FALSE(std::isnan(t.depth_key));
  const auto got = puppet_warp_resident_params(p, 64, 48);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->triangles, want->triangles);
}

TEST(PuppetWarp, PassThroughSizeErrorAndCancellation) {
  PuppetWarpParameters p;
  p.pins = {pin(0.5f, 0.5f, 0.6f, 0.5f)};
  // A frame one pixel wide comes back unchanged even though its pin is dragged.
  std::vector<uint8_t> narrow(1 * 100 * 4, 9);
  auto out = apply_puppet_warp(narrow, 1, 100, p);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, narrow);
  EXPECT_FALSE(puppet_warp_resident_params(PuppetWarpParameters{}, 50, 50).has_value());

  out = apply_puppet_warp(std::vector<uint8_t>(15), 2, 2, p);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Puppet Warp image data size mismatch");

  namespace rt = quorvane::effects::runtime;
  // Starting above both watermarks means this render is not cancelled yet, whatever ran before in
  // the process.
  const uint64_t generation = std::max(rt::cancel_watermark(), rt::superseded_watermark()) + 5;
  rt::RenderGenerationScope render(generation, false);
  // Raising the mark to the render's own number is enough to cancel it. This comes last because
  // later calls inside the scope would be cancelled too.
  rt::raise_cancel_watermark(generation);
  out = apply_puppet_warp(std::vector<uint8_t>(8 * 8 * 4), 8, 8, p);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "RENDER_CANCELLED:Puppet Warp cancelled");
}

}  // namespace
