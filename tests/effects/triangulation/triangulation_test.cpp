/*
 * The triangulation effect is tested from its parts up to the finished image. Seeded random points
 * are sampled, joined with four corner points and triangulated, and each triangle then colours the
 * pixels whose centres it holds. The geometric tests check the triangulation on its own, and the
 * image tests check the rendering against properties or a slow reference. Many comparisons rely on
 * equal parameters and seeds giving equal points, so a change in the order of random draws can
 * alter the images.
 */
#include "effects/triangulation/triangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace quorvane::effects;

// Alpha is fixed at 255 and takes no draw from the generator. An opaque source lets later tests
// recognise pixels that did not come from it.
std::vector<uint8_t> noise_frame(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < f.size(); ++i) f[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(gen());
  return f;
}

// Twice the signed area of the triangle; the sign tells the winding and zero means that the points
// lie on one line.
double orient(const DelaunayPoint& a, const DelaunayPoint& b, const DelaunayPoint& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

TEST(Delaunay, EmptyCirclesAndFullCover) {
  for (uint32_t seed : {0u, 1u, 9u}) {
    ChaCha12Rng rng(seed);
    const std::vector<DelaunayPoint> pts = uniform_points(rng, 64, 48, 400);
    const auto tr = triangulate_with_corners(pts, 64, 48);
    ASSERT_TRUE(tr.has_value());
    double area = 0.0;
    for (const auto& t : tr->triangles) {
      const DelaunayPoint &a = tr->points[t[0]], &b = tr->points[t[1]], &c = tr->points[t[2]];
      const double o = orient(a, b, c);
      // The absolute value makes the sum independent of the winding. Together with the expected
      // total it exposes gaps and overlaps, which would make the sum too small or too large.
      area += std::fabs(o) / 2.0;
      // No point strictly inside the circumcircle (a small tolerance for rounding).
      const double d = 2.0 * o;
      // The circumcentre follows from the corner coordinates divided by twice the orientation, so
      // a triangle with no area would divide by zero.
      const double ux = ((a.x * a.x + a.y * a.y) * (b.y - c.y) + (b.x * b.x + b.y * b.y) * (c.y - a.y) +
                         (c.x * c.x + c.y * c.y) * (a.y - b.y)) / d;
      const double uy = ((a.x * a.x + a.y * a.y) * (c.x - b.x) + (b.x * b.x + b.y * b.y) * (a.x - c.x) +
                         (c.x * c.x + c.y * c.y) * (b.x - a.x)) / d;
      const double r2 = (a.x - ux) * (a.x - ux) + (a.y - uy) * (a.y - uy);
      // The loop includes the triangle's own corners, which lie exactly on the circle. Rounding
      // can put them slightly inside, so the comparison needs its tolerance.
      for (const DelaunayPoint& q : tr->points) {
        ASSERT_GE((q.x - ux) * (q.x - ux) + (q.y - uy) * (q.y - uy), r2 * (1 - 1e-9));
      }
    }
    // The four added corners lie one pixel outside the 64 by 48 frame, which makes the covered
    // area 66 by 50.
    EXPECT_NEAR(area, 66.0 * 50.0, 1e-6) << seed;
    // A triangulation of n points with h of them on the hull has 2n - 2 - h triangles. Here n is
    // the sampled points plus 4 and h is 4, so 400 points give 2 * 404 - 6 = 802.
    EXPECT_EQ(tr->triangles.size(), 2 * (pts.size() + 4) - 2 - 4) << seed;
  }
}

// The CPU path takes up to a million points: locating each new point must cost a few
// triangle steps, not a walk across the whole triangulation (which made large point counts
// run for minutes).
TEST(Delaunay, LocatingPointsStaysCheapForManyPoints) {
  for (const size_t count : {size_t{1000}, size_t{200000}}) {
    ChaCha12Rng rng(3);
    const std::vector<DelaunayPoint> pts = uniform_points(rng, 64, 48, count);
    const auto tr = triangulate_with_corners(pts, 64, 48);
    ASSERT_TRUE(tr.has_value());
    EXPECT_EQ(tr->triangles.size(), 2 * (pts.size() + 4) - 2 - 4) << count;
    // The allowance per point is the same for both sizes, 20 steps. A walk across the mesh would
    // lengthen with the square root of the count, about 447 for 200000 points, and break it.
    EXPECT_LT(tr->walk_steps, 20 * count) << count;
  }
}

TEST(TriangulationSampling, DistributionsAndSeeds) {
  // Drawing advances a generator, so comparing two sequences from the start takes two generators
  // with the same seed.
  ChaCha12Rng a(5), b(5);
  EXPECT_EQ(uniform_points(a, 10, 10, 4)[3].x, uniform_points(b, 10, 10, 4)[3].x);
  ChaCha12Rng c(5), d(5);
  const auto best = best_candidate_points(c, 30, 20, 3);
  const auto first = uniform_points(d, 30, 20, 1);
  ASSERT_EQ(best.size(), 3u);
  // The first point has no earlier points to keep away from, so it must equal the first uniform
  // draw.
  EXPECT_EQ(best[0].x, first[0].x);
  EXPECT_EQ(best[0].y, first[0].y);

  // A frame of one value has no edges to favour, and edge_biased then gives the same points as
  // uniform.
  const std::vector<uint8_t> flat(20 * 10 * 4, 90);
  TriangulationParameters p;
  p.pointCount = 50;
  p.seed = 3;
  const auto uniform = sample_triangulation_points(p, flat, 20, 10);
  p.distribution = "edge_biased";
  const auto biased_flat = sample_triangulation_points(p, flat, 20, 10);
  ASSERT_EQ(uniform.size(), biased_flat.size());
  for (size_t i = 0; i < uniform.size(); ++i) EXPECT_EQ(uniform[i].x, biased_flat[i].x);
  // Even with a strength of 0, a frame with edges takes a different path from uniform: the count
  // is still met, but the points differ.
  p.edgeBiasStrength = 0;
  const auto all = sample_triangulation_points(p, noise_frame(20, 10, 1), 20, 10);
  EXPECT_EQ(all.size(), 50u);
  EXPECT_NE(all[1].x, uniform[1].x);
  // Names are matched with their case, so "Poisson" is unknown and gives the uniform points.
  p.distribution = "Poisson";
  EXPECT_EQ(sample_triangulation_points(p, flat, 20, 10)[7].y, uniform[7].y);
}

TEST(TriangulationEffect, FlatTrianglesCoverEveryPixel) {
  const uint32_t w = 40, h = 30;
  const std::vector<uint8_t> src = noise_frame(w, h, 4);
  TriangulationParameters p;
  // A count of zero is raised to three points, so the effect still has something to draw.
  p.pointCount = 0;
  const auto out = apply_triangulation(src, w, h, p);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), src.size());
  for (size_t i = 3; i < out->size(); i += 4) ASSERT_EQ((*out)[i], 255);
  // Three points and four corners give at most nine flat colours.
  std::vector<uint32_t> colours;
  for (size_t i = 0; i < out->size(); i += 4) {
    // Packs the three colour channels into one number for the search. Alpha is left out because it
    // was just checked to be 255 throughout.
    const uint32_t c = (*out)[i] | ((*out)[i + 1] << 8) | ((*out)[i + 2] << 16);
    if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
  }
  EXPECT_LE(colours.size(), 9u);
  EXPECT_EQ(apply_triangulation(src, w, h, p), out);
  p.seed = 1;
  EXPECT_NE(apply_triangulation(src, w, h, p), out);
  // The message gives the actual length first: 40 * 30 * 4 = 4800 bytes against 40 * 31 * 4 = 4960
  // for the claimed size.
  EXPECT_EQ(apply_triangulation(src, w, h + 1, p).error(),
            "Triangulation: image size mismatch (4800 vs 4960)");
}

// The lookup grid's cells shrink as triangles get denser: with a million points on a small
// frame a 16-pixel cell listed a sixth of all triangles, and the render took minutes.
TEST(TriangulationEffect, LookupCellsShrinkWithDenseTriangles) {
  struct Case {
    uint32_t w, h;
    size_t triangles;
    uint32_t cell;
  };
  // The cell side stays between 1 and 16 pixels, and no triangles at all gives 16. The count 602
  // comes from 300 points and 4 corners: on 64 by 48 that is about 5.1 square pixels a triangle,
  // so a cell of 12 spans the area of about 28 triangles. At 1920 by 1080 with two million
  // triangles, a cell of 5 spans about 24.
  const Case cases[] = {
      {64, 48, 0, 16},    {64, 48, 602, 12},      {16384, 16384, 10, 16},
      {64, 48, 40002, 1}, {64, 48, 2'000'006, 1}, {1920, 1080, 2'000'006, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(triangle_lookup_cell_size(c.w, c.h, c.triangles), c.cell)
        << c.w << "x" << c.h << " " << c.triangles;
  }
}

// Whatever the cell size, every pixel takes the first triangle of the whole list that holds
// its centre, as a linear search gives it.
TEST(TriangulationEffect, DenseFlatTrianglesMatchLinearSearch) {
  const uint32_t w = 64, h = 48;
  const std::vector<uint8_t> src = noise_frame(w, h, 8);
  TriangulationParameters p;
  p.pointCount = 20000;
  const auto out = apply_triangulation(src, w, h, p);
  ASSERT_TRUE(out.has_value());
  // Sampling again with the same parameters and seed rebuilds the triangle list the effect used,
  // in the same order. The order counts because the first match wins.
  const auto tr = triangulate_with_corners(sample_triangulation_points(p, src, w, h), w, h);
  ASSERT_TRUE(tr.has_value());
  // Guards the premise of the test: 20000 points give 40002 triangles, dense enough for the
  // smallest cell.
  ASSERT_EQ(triangle_lookup_cell_size(w, h, tr->triangles.size()), 1u);
  const auto edge = [](const DelaunayPoint& q, const DelaunayPoint& u, const DelaunayPoint& v) {
    return (q.x - v.x) * (u.y - v.y) - (u.x - v.x) * (q.y - v.y);
  };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const DelaunayPoint c{x + 0.5, y + 0.5};
      std::array<uint8_t, 4> want{};
      for (const auto& t : tr->triangles) {
        const DelaunayPoint &a = tr->points[t[0]], &b = tr->points[t[1]], &d = tr->points[t[2]];
        const double d1 = edge(c, a, b), d2 = edge(c, b, d), d3 = edge(c, d, a);
        // A centre is outside when the three edge values have mixed signs. Zero counts as inside,
        // so a centre on a shared edge belongs to both triangles and the earlier one in the list
        // takes it. Either winding is accepted.
        if ((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0)) continue;
        // A flat triangle takes the source pixel under its centroid. The clamp is needed because
        // corners lie outside the frame, so a centroid could fall beyond the last pixel or below
        // zero.
        const double cx = std::clamp((a.x + b.x + d.x) / 3.0, 0.0, w - 1.0);
        const double cy = std::clamp((a.y + b.y + d.y) / 3.0, 0.0, h - 1.0);
        const size_t at = (static_cast<size_t>(cy) * w + static_cast<size_t>(cx)) * 4;
        std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(at), 4, want.begin());
        break;
      }
      const size_t at = (static_cast<size_t>(y) * w + x) * 4;
      ASSERT_TRUE(
          std::equal(want.begin(), want.end(), out->begin() + static_cast<std::ptrdiff_t>(at)))
          << x << "," << y;
    }
  }
}

TEST(TriangulationEffect, PyramidAndEdgeLines) {
  const uint32_t w = 48, h = 32;
  const std::vector<uint8_t> src = noise_frame(w, h, 6);
  TriangulationParameters p;
  p.pointCount = 20;
  const auto flat = apply_triangulation(src, w, h, p);
  p.style = "pyramid";
  p.depth = 0;
  // Without depth a pyramid has no shading left and must match the flat image byte for byte.
  EXPECT_EQ(apply_triangulation(src, w, h, p), flat);
  p.depth = 0.8f;
  EXPECT_NE(apply_triangulation(src, w, h, p), flat);
  p.style = "flat";
  p.edgeLines = true;
  // The source is opaque, so an alpha of 4 can come from the lines alone. Finding the exact four
  // bytes also shows that the line colour is written as given, not blended.
  p.edgeColor = {1, 2, 3, 4};
  const auto lines = apply_triangulation(src, w, h, p);
  size_t edge = 0, top = 0, bottom = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = lines->data() + (static_cast<size_t>(y) * w + x) * 4;
      const bool is_edge = px[0] == 1 && px[1] == 2 && px[2] == 3 && px[3] == 4;
      edge += is_edge;
      top += is_edge && y == 0;
      bottom += is_edge && y == h - 1;
    }
  }
  EXPECT_GT(edge, 0u);
  // The hull lies a pixel outside the frame, so no line runs along the top or bottom row.
  EXPECT_LT(top, w);
  EXPECT_LT(bottom, w);
}

// A light turned by 1e39 degrees (read as infinity) has no direction: the pyramids are lit
// as from 0 degrees instead of through NaN.
TEST(TriangulationEffect, InfiniteLightAngleLightsAsZero) {
  const uint32_t w = 48, h = 32;
  const std::vector<uint8_t> src = noise_frame(w, h, 6);
  TriangulationParameters p;
  p.pointCount = 20;
  p.style = "pyramid";
  p.depth = 0.8f;
  p.lightAngle = 0.0f;
  const auto from_zero = apply_triangulation(src, w, h, p);
  ASSERT_TRUE(from_zero);
  p.lightAngle = 135.0f;
  // Confirms that the angle changes this picture; otherwise the equality below would hold for any
  // angle and prove nothing.
  ASSERT_NE(apply_triangulation(src, w, h, p), from_zero);
  for (const float angle :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    p.lightAngle = angle;
    EXPECT_EQ(apply_triangulation(src, w, h, p), from_zero) << angle;
  }
}

TEST(TriangulationEffect, GpuJobMatchesItsLimits) {
  TriangulationParameters p;
  p.pointCount = 5001;
  EXPECT_FALSE(prepare_triangulation_gpu(p, 64, 64).has_value());
  // The count is now back at the limit, so the next refusal is due to the distribution alone.
  p.pointCount = 5000;
  p.distribution = "edge_biased";
  EXPECT_FALSE(prepare_triangulation_gpu(p, 64, 64).has_value());
  p.distribution = "random";
  p.pointCount = 10;
  p.style = "pyramids";
  p.edgeLines = true;
  const auto job = prepare_triangulation_gpu(p, 64, 64);
  ASSERT_TRUE(job.has_value());
  // Ten points and four corners make 14, hence 2 * 14 - 6 = 22 triangles.
  EXPECT_EQ(job->triangles.size(), 2 * 14u - 6);
  uint32_t flags;
  // Copying the four bytes reads the flags without assuming that the parameter block is aligned
  // for a uint32_t. The value 3 has the two lowest bits set.
  std::memcpy(&flags, job->params.data() + 12, 4);
  EXPECT_EQ(flags, 3u);
}

}  // namespace
