/*
 * Breaks a frame into triangles and paints a pixel from the triangle that holds it, flat or as a
 * lit pyramid, with optional lines along the edges. A seeded generator places the points by one of
 * three rules, four corners just outside the frame close the mesh, and a lookup grid finds the
 * first triangle at a pixel centre. The CPU path shades rows from that grid, while the GPU path
 * builds its mesh here and hands over a triangle list with a parameter block. Both start the
 * generator from the seed, so the order of draws decides the picture.
 */
#include "effects/triangulation/triangulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "gpu/triangulation/triangulation_pass.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

namespace rt = quorvane::effects::runtime;

namespace {

// The CPU path bounds the point count: beyond one point a pixel the triangles are smaller
// than pixels, and the best-candidate placement costs ten scans of every earlier point.
constexpr size_t kMaxPoints = 1'000'000;
// At this bound the placement already makes about two billion distance tests: ten for each pair of
// points.
constexpr size_t kMaxBestCandidatePoints = 20'000;
constexpr uint32_t kMaxLookupCell = 16;

// Corner positions copied out of the index list, so the pixel loop reads a triangle without going
// through the point array.
struct Geometry {
  DelaunayPoint a, b, c;
};

// Cells of the triangle lookup grid: each holds, in triangle order, the triangles whose
// bounding box meets it, so the first containing triangle of a pixel is found there.
struct TriangleGrid {
  uint32_t cell = 16;
  uint32_t cols = 1, rows = 1;
  // The triangles of cell k are items[offsets[k]] up to, but not including, items[offsets[k + 1]];
  // offsets therefore has one entry more than there are cells.
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> items;
};

// Counting sort in two passes: the first counts the triangles of each cell, the second writes
// their indices into one flat array. Both passes must use the same span_of, or the second would
// write past a cell's share. Width and height must not be 0, since the clamp to n - 1 needs at
// least one column and one row.
TriangleGrid build_grid(const std::vector<Geometry>& tris, uint32_t width, uint32_t height) {
  TriangleGrid g;
  g.cell = triangle_lookup_cell_size(width, height, tris.size());
  g.cols = (width + g.cell - 1) / g.cell;
  g.rows = (height + g.cell - 1) / g.cell;
  const size_t cells = static_cast<size_t>(g.cols) * g.rows;
  std::vector<uint32_t> counts(cells + 1, 0);
  const auto span_of = [&](const Geometry& t, uint32_t& cx0, uint32_t& cx1, uint32_t& cy0, uint32_t& cy1) {
    const double x0 = std::min({t.a.x, t.b.x, t.c.x}), x1 = std::max({t.a.x, t.b.x, t.c.x});
    const double y0 = std::min({t.a.y, t.b.y, t.c.y}), y1 = std::max({t.a.y, t.b.y, t.c.y});
    const auto to_cell = [&](double v, uint32_t n) {
      // Clamping puts the parts of a triangle that reach past the frame into the border cells.
      const double c = std::floor((v - 0.5) / g.cell);
      return static_cast<uint32_t>(std::clamp(c, 0.0, static_cast<double>(n - 1)));
    };
    // Pixel centres lie at k + 0.5; a centre at or beyond the box edge may still touch it.
    cx0 = to_cell(x0 - 1.0, g.cols);
    // The margin of one pixel on each side makes the range generous. With cells of 16, a box
    // starting at x = 17.2 gives floor((16.2 - 0.5) / 16) = 0, so the triangle is also listed one
    // cell earlier; the exact test in contains sorts this out.
    cx1 = to_cell(x1 + 1.0, g.cols);
    cy0 = to_cell(y0 - 1.0, g.rows);
    cy1 = to_cell(y1 + 1.0, g.rows);
  };
  for (const Geometry& t : tris) {
    uint32_t cx0, cx1, cy0, cy1;
    span_of(t, cx0, cx1, cy0, cy1);
    for (uint32_t cy = cy0; cy <= cy1; ++cy) {
      for (uint32_t cx = cx0; cx <= cx1; ++cx) ++counts[static_cast<size_t>(cy) * g.cols + cx + 1];
    }
  }
  // Counts were stored one slot late, so the running sum turns them into start offsets: cells
  // holding 2, 0 and 1 triangles give 0, 2, 0, 1 and then 0, 2, 2, 3.
  for (size_t i = 1; i <= cells; ++i) counts[i] += counts[i - 1];
  g.offsets = counts;
  g.items.resize(counts[cells]);
  // One write position per cell, starting at the cell's offset; the last entry is the total and
  // belongs to no cell.
  std::vector<uint32_t> fill(counts.begin(), counts.end() - 1);
  // Going through the triangles in ascending order keeps each cell's list in triangle order, which
  // decides the winner on shared edges.
  for (uint32_t i = 0; i < tris.size(); ++i) {
    uint32_t cx0, cx1, cy0, cy1;
    span_of(tris[i], cx0, cx1, cy0, cy1);
    for (uint32_t cy = cy0; cy <= cy1; ++cy) {
      for (uint32_t cx = cx0; cx <= cx1; ++cx) g.items[fill[static_cast<size_t>(cy) * g.cols + cx]++] = i;
    }
  }
  return g;
}

// Twice the signed area of the triangle p, u, v: the sign tells the side of the line on which p
// lies, and 0 means on it.
inline double edge_fn(const DelaunayPoint& p, const DelaunayPoint& u, const DelaunayPoint& v) {
  return (p.x - v.x) * (u.y - v.y) - (u.x - v.x) * (p.y - v.y);
}

// Accepts either winding, since it asks only that the three signs do not conflict. A point on an
// edge counts as inside, so two neighbours can both hold it and the caller must choose one.
inline bool contains(const Geometry& t, const DelaunayPoint& p) {
  const double d1 = edge_fn(p, t.a, t.b), d2 = edge_fn(p, t.b, t.c), d3 = edge_fn(p, t.c, t.a);
  const bool neg = d1 < 0 || d2 < 0 || d3 < 0;
  const bool pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

double segment_distance(const DelaunayPoint& p, const DelaunayPoint& a, const DelaunayPoint& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = 0.0;
  // Clamping t keeps the nearest point between the two ends. A segment of almost no length keeps t
  // = 0, which avoids the division and measures the distance to a.
  if (len2 >= 1e-12) t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
  const double qx = a.x + t * dx - p.x, qy = a.y + t * dy - p.y;
  return std::sqrt(qx * qx + qy * qy);
}

inline double len(const DelaunayPoint& a, const DelaunayPoint& b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

// Settings that stay the same for the whole frame, worked out once before the rows are shaded. The
// defaults give flat triangles without lines.
struct RenderSettings {
  bool pyramid = false;
  double depth = 0.0;
  TriangulationLight light{};
  bool edge_lines = false;
  std::array<uint8_t, 4> edge_color{};
};

// The rendering rule for one pixel whose containing triangle is t.
std::array<uint8_t, 4> shade_pixel(const Geometry& t, const DelaunayPoint& p,
                                   std::span<const uint8_t> src, uint32_t width, uint32_t height,
                                   const RenderSettings& s) {
  // The whole triangle takes its colour from the source pixel under its centroid. Near the border
  // the centroid can lie outside the frame: corners at x = -1, -1 and 0.5 average to -0.5, which
  // is clamped to column 0.
  const double cx = (t.a.x + t.b.x + t.c.x) / 3.0, cy = (t.a.y + t.b.y + t.c.y) / 3.0;
  const auto col = static_cast<size_t>(std::min(std::max(cx, 0.0), static_cast<double>(width - 1)));
  const auto row = static_cast<size_t>(std::min(std::max(cy, 0.0), static_cast<double>(height - 1)));
  const uint8_t* base = src.data() + (row * width + col) * 4;
  std::array<double, 4> c = {double(base[0]), double(base[1]), double(base[2]), double(base[3])};
  if (s.pyramid && s.depth > 0.0) {
    const DelaunayPoint &a = t.a, &b = t.b, &cc = t.c;
    // Twice the signed area. A sliver with almost none has no usable barycentric weights, so it
    // keeps its flat colour.
    const double den = (b.y - cc.y) * (a.x - cc.x) + (cc.x - b.x) * (a.y - cc.y);
    if (std::fabs(den) >= 1e-9) {
      // Barycentric weights of the pixel: each is 1 at its own corner and 0 on the opposite edge,
      // and the three add up to 1.
      const double wa = ((b.y - cc.y) * (p.x - cc.x) + (cc.x - b.x) * (p.y - cc.y)) / den;
      const double wb = ((cc.y - a.y) * (p.x - cc.x) + (a.x - cc.x) * (p.y - cc.y)) / den;
      const double wc = 1.0 - wa - wb;
      // The weights are linear in x and y, so their gradients are constant over the triangle, and
      // that of the third is minus the sum of the other two.
      const double gax = (b.y - cc.y) / den, gay = (cc.x - b.x) / den;
      const double gbx = (cc.y - a.y) / den, gby = (a.x - cc.x) / den;
      double gx, gy;
      // The pyramid's height is three times the smallest weight: 0 on the edges and 1 at the
      // centroid. The smallest weight therefore names the face under the pixel, and its gradient
      // gives the direction of that face's slope.
      if (wa <= wb && wa <= wc) {
        gx = gax, gy = gay;
      } else if (wb <= wc) {
        gx = gbx, gy = gby;
      } else {
        gx = -(gax + gbx), gy = -(gay + gby);
      }
      // The gradients shrink as a triangle grows. Multiplying by the mean edge length cancels
      // this, so large and small triangles of the same shape look equally steep, apart from those
      // whose mean edge is under one pixel.
      const double scale = std::max((len(a, b) + len(b, cc) + len(cc, a)) / 3.0, 1.0);
      const double slope = s.depth * scale * 1.1;
      // The normal of a height field is (-dh/dx, -dh/dy, 1); the 3 comes from the height being
      // three times the weight.
      double nx = -3.0 * slope * gx, ny = -3.0 * slope * gy, nz = 1.0;
      const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
      nx /= nl, ny /= nl, nz /= nl;
      const auto& L = s.light.light;
      const auto& H = s.light.half;
      // A face turned away from the light keeps 0.45 of its colour, and one facing it squarely
      // gets 1.0.
      double shade = 0.45 + 0.55 * std::max(nx * L[0] + ny * L[1] + nz * L[2], 0.0);
      const double specular = std::pow(std::max(nx * H[0] + ny * H[1] + nz * H[2], 0.0), 30.0) * s.depth * 0.45;
      // Brightens the tip a little: this is 1 at the centroid and 0 at the edges, so the centre
      // gains at most 0.08 at full depth.
      const double apex = std::clamp(3.0 * std::min({wa, wb, wc}), 0.0, 1.0);
      shade += std::pow(apex, 1.5) * s.depth * 0.08;
      // Three channels only, so alpha stays that of the sampled pixel.
      for (int k = 0; k < 3; ++k) c[k] = std::clamp(c[k] * shade + specular * 255.0, 0.0, 255.0);
    }
  }
  if (s.edge_lines) {
    // Runs after the shading so that a line covers it. The colour replaces all four channels,
    // alpha included, without blending. Two neighbours each draw their own side, which makes a
    // shared line about 1.4 pixels wide.
    const double d = std::min({segment_distance(p, t.a, t.b), segment_distance(p, t.b, t.c),
                               segment_distance(p, t.c, t.a)});
    if (d < 0.7) {
      for (int k = 0; k < 4; ++k) c[k] = s.edge_color[k];
    }
  }
  std::array<uint8_t, 4> out;
  // Rounds halves up, so 127.5 becomes 128.
  for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(std::clamp(std::floor(c[k] + 0.5), 0.0, 255.0));
  return out;
}

std::vector<Geometry> geometry_of(const Triangulation& tr) {
  std::vector<Geometry> g;
  g.reserve(tr.triangles.size());
  for (const auto& t : tr.triangles) g.push_back({tr.points[t[0]], tr.points[t[1]], tr.points[t[2]]});
  return g;
}

// Both spellings are accepted; other texts give flat triangles.
bool is_pyramid(const std::string& style) { return style == "pyramid" || style == "pyramids"; }

double clamp_depth(float depth) {
  // std::clamp would pass NaN through, because its comparisons with NaN are false.
  if (std::isnan(depth)) return 0.0;
  return std::clamp(static_cast<double>(depth), 0.0, 1.0);
}

}  // namespace

uint32_t triangle_lookup_cell_size(uint32_t width, uint32_t height, size_t triangle_count) {
  if (triangle_count == 0) return kMaxLookupCell;
  // About 32 triangles' worth of area in a cell.
  const double side = std::sqrt(32.0 * width * height / static_cast<double>(triangle_count));
  // A 1920 by 1080 frame with 1,000,000 triangles gives sqrt(66.4), about 8.1, so cells of 8. With
  // 10,000 triangles the side would be 81 and is cut to 16. The lower bound of 1 matters because
  // build_grid divides by the result.
  return static_cast<uint32_t>(std::clamp(std::floor(side), 1.0, double{kMaxLookupCell}));
}

// Draws x before y for each point. That order is part of the result for a seed, and a larger count
// only adds points after the same earlier ones.
std::vector<DelaunayPoint> uniform_points(ChaCha12Rng& rng, uint32_t width, uint32_t height,
                                          size_t count) {
  std::vector<DelaunayPoint> pts;
  pts.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const double x = rng.uniform_double(width);
    const double y = rng.uniform_double(height);
    pts.push_back({x, y});
  }
  return pts;
}

// Draws ten candidates for each point and keeps the one farthest from its nearest earlier point,
// which spreads the points evenly. The time grows with the square of the count, so callers bound
// it.
std::vector<DelaunayPoint> best_candidate_points(ChaCha12Rng& rng, uint32_t width, uint32_t height,
                                                 size_t count) {
  std::vector<DelaunayPoint> pts;
  pts.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    DelaunayPoint best{};
    double best_score = -1.0;
    for (int k = 0; k < 10; ++k) {
      const double x = rng.uniform_double(width);
      const double y = rng.uniform_double(height);
      // With no earlier point the score stays infinite, so the first candidate wins, yet the other
      // nine are still drawn and move the generator on. Squared distances are enough for a
      // comparison.
      double score = std::numeric_limits<double>::infinity();
      for (const DelaunayPoint& q : pts)
        score = std::min(score, (q.x - x) * (q.x - x) + (q.y - y) * (q.y - y));
      // Strictly greater, so the earliest candidate wins a tie.
      if (k == 0 || score > best_score) {
        best = {x, y};
        best_score = score;
      }
    }
    pts.push_back(best);
  }
  return pts;
}

// Measures edge strength from the brightness of the frame, then draws random positions and keeps
// them more readily where the edges are strong. The frame must hold four bytes for each pixel.
std::vector<DelaunayPoint> edge_biased_points(ChaCha12Rng& rng, std::span<const uint8_t> frame,
                                              uint32_t width, uint32_t height, size_t count,
                                              float edge_bias_strength) {
  const size_t total = static_cast<size_t>(width) * height;
  std::vector<float> lum(total), edge(total);
  for (size_t i = 0; i < total; ++i) {
    const uint8_t* p = frame.data() + i * 4;
    lum[i] = 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]);
  }
  const auto Y = [&](int64_t x, int64_t y) {
    // Repeats the border pixels outwards, so the frame's rim does not show up as an edge.
    x = std::clamp<int64_t>(x, 0, width - 1);
    y = std::clamp<int64_t>(y, 0, height - 1);
    return lum[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
  };
  float mx = 0.0f;
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      // Sobel filter: the weighted right column minus the left one here, and the lower row minus
      // the upper one below.
      const float gx = (Y(x + 1, y - 1) + 2 * Y(x + 1, y) + Y(x + 1, y + 1)) -
                       (Y(x - 1, y - 1) + 2 * Y(x - 1, y) + Y(x - 1, y + 1));
      const float gy = (Y(x - 1, y + 1) + 2 * Y(x, y + 1) + Y(x + 1, y + 1)) -
                       (Y(x - 1, y - 1) + 2 * Y(x, y - 1) + Y(x + 1, y - 1));
      const float s = std::sqrt(gx * gx + gy * gy);
      edge[static_cast<size_t>(y) * width + static_cast<size_t>(x)] = s;
      mx = std::max(mx, s);
    }
  }
  // An almost even frame has no edges to follow and would make the division by mx meaningless. No
  // number has been drawn yet, so the points equal those of the uniform rule for the same seed.
  if (mx < 1.0f) return uniform_points(rng, width, height, count);
  const float bias = std::isnan(edge_bias_strength) ? 0.0f : std::clamp(edge_bias_strength, 0.0f, 1.0f);
  std::vector<DelaunayPoint> pts;
  // Bounds the work when few positions pass. The list can therefore come back shorter than count,
  // even below the three points that the caller requires.
  const size_t attempts = count * 50;
  for (size_t a = 0; a < attempts && pts.size() < count; ++a) {
    const double x = rng.uniform_double(width);
    const double y = rng.uniform_double(height);
    // Drawn before the test, so an attempt uses the same draws whether it is kept or not.
    const float r = rng.unit_float_from_top_bits();
    // Keeps the index inside the frame even if rounding puts x at the full width.
    const auto px = std::min<size_t>(static_cast<size_t>(x), width - 1);
    const auto py = std::min<size_t>(static_cast<size_t>(y), height - 1);
    // With a bias of 0.8, a spot without an edge has a threshold of 0.2, one at half strength 0.6,
    // and the strongest edge 1. A bias of 0 gives 1 everywhere, as for uniform placement.
    if (edge[py * width + px] / mx * bias + (1.0f - bias) > r) pts.push_back({x, y});
  }
  return pts;
}

std::vector<DelaunayPoint> sample_triangulation_points(const TriangulationParameters& p,
                                                       std::span<const uint8_t> frame,
                                                       uint32_t width, uint32_t height) {
  // Fewer than three points are raised to three.
  size_t count = std::min<size_t>(std::max<uint32_t>(p.pointCount, 3), kMaxPoints);
  ChaCha12Rng rng(p.seed);
  if (p.distribution == "edge_biased") {
    return edge_biased_points(rng, frame, width, height, count, p.edgeBiasStrength);
  }
  if (p.distribution == "poisson") {
    return best_candidate_points(rng, width, height, std::min(count, kMaxBestCandidatePoints));
  }
  return uniform_points(rng, width, height, count);
}

std::optional<Triangulation> triangulate_with_corners(std::span<const DelaunayPoint> points,
                                                      uint32_t width, uint32_t height) {
  // The corners lie one pixel outside the frame. The triangles thus reach past the pixel centres
  // at the border, and points exactly at 0 or at the full width are still strictly inside the
  // rectangle and are not dropped.
  Triangulation t = delaunay_in_rectangle(points, -1.0, -1.0, static_cast<double>(width) + 1.0,
                                          static_cast<double>(height) + 1.0);
  if (t.triangles.empty()) return std::nullopt;
  return t;
}

TriangulationLight triangulation_light(float light_angle_degrees) {
  // An infinite angle has no direction: the light comes from 0 degrees.
  const float a = std::isfinite(light_angle_degrees)
                      ? light_angle_degrees * std::numbers::pi_v<float> / 180.0f
                      : 0.0f;
  // The sine is negated because y runs downwards: 90 degrees puts the light at the top, about (0,
  // -0.84, 0.54) once normalised.
  std::array<float, 3> l = {std::cos(a), -std::sin(a), 0.65f};
  float n = std::max(std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]), 0.000001f);
  for (float& v : l) v /= n;
  // Half-way vector between the light and a viewer looking straight down the z axis, used for the
  // highlight.
  std::array<float, 3> h = {l[0], l[1], l[2] + 1.0f};
  n = std::max(std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]), 0.000001f);
  for (float& v : h) v /= n;
  return {l, h};
}

std::expected<std::vector<uint8_t>, std::string> apply_triangulation(std::span<const uint8_t> pixels,
                                                                     uint32_t width, uint32_t height,
                                                                     const TriangulationParameters& p) {
  if (pixels.size() != rt::frame_length(width, height)) {
    return std::unexpected(rt::size_mismatch_short("Triangulation", pixels.size(), rt::frame_length(width, height)));
  }
  std::vector<uint8_t> copy(pixels.begin(), pixels.end());
  // An empty frame, too few points or a mesh without triangles gives the input back unchanged and
  // not an error.
  if (width == 0 || height == 0) return copy;
  const std::vector<DelaunayPoint> pts = sample_triangulation_points(p, pixels, width, height);
  if (pts.size() < 3) return copy;
  const auto tr = triangulate_with_corners(pts, width, height);
  if (!tr) return copy;
  RenderSettings s;
  s.pyramid = is_pyramid(p.style);
  s.depth = clamp_depth(p.depth);
  s.light = triangulation_light(p.lightAngle);
  s.edge_lines = p.edgeLines;
  s.edge_color = p.edgeColor;
  const std::vector<Geometry> tris = geometry_of(*tr);
  const TriangleGrid grid = build_grid(tris, width, height);
  return rt::run_cpu_rows(width, height, [&](uint32_t y, std::span<uint8_t> out) {
    // The same mapping as in build_grid: a centre at y + 0.5 less the 0.5 taken off there is y,
    // divided by the cell size.
    const uint32_t gy = std::min(y / grid.cell, grid.rows - 1);
    for (uint32_t x = 0; x < width; ++x) {
      const DelaunayPoint c{x + 0.5, y + 0.5};
      const size_t cell = static_cast<size_t>(gy) * grid.cols + std::min(x / grid.cell, grid.cols - 1);
      // The list is in triangle order and the loop stops at the first hit, so a pixel on a shared
      // edge goes to the lower index.
      for (uint32_t k = grid.offsets[cell]; k < grid.offsets[cell + 1]; ++k) {
        const Geometry& t = tris[grid.items[k]];
        if (!contains(t, c)) continue;
        const auto px = shade_pixel(t, c, pixels, width, height, s);
        std::memcpy(out.data() + static_cast<size_t>(x) * 4, px.data(), 4);
        break;
      }
    }
  });
}

std::optional<TriangulationGpuJob> prepare_triangulation_gpu(const TriangulationParameters& p, uint32_t width,
                                                             uint32_t height) {
  // Edge-biased placement needs the pixels, which this function does not receive.
  if (p.pointCount >= 5001 || p.distribution == "edge_biased" || width == 0 || height == 0) return std::nullopt;
  // At most 5000 here, below both bounds of the CPU path, so the same seed and rule give the same
  // points there.
  const size_t count = std::max<uint32_t>(p.pointCount, 3);
  ChaCha12Rng rng(p.seed);
  const std::vector<DelaunayPoint> pts = p.distribution == "poisson"
                                             ? best_candidate_points(rng, width, height, count)
                                             : uniform_points(rng, width, height, count);
  const auto tr = triangulate_with_corners(pts, width, height);
  if (!tr || tr->triangles.empty()) return std::nullopt;
  TriangulationGpuJob job;
  for (const Geometry& t : geometry_of(*tr)) {
    const double cx = (t.a.x + t.b.x + t.c.x) / 3.0, cy = (t.a.y + t.b.y + t.c.y) / 3.0;
    // Three corners and then the centroid, narrowed to float after the mesh is built in double.
    job.triangles.push_back({float(t.a.x), float(t.a.y), float(t.b.x), float(t.b.y), float(t.c.x), float(t.c.y),
                             float(cx), float(cy)});
  }
  const double depth = clamp_depth(p.depth);
  const TriangulationLight light = triangulation_light(p.lightAngle);
  // Bit 1 stands for pyramid shading and is left out at depth 0, matching the condition in
  // shade_pixel; bit 0 stands for the edge lines.
  const uint32_t flags = (is_pyramid(p.style) && depth > 0.0 ? 2u : 0u) | (p.edgeLines ? 1u : 0u);
  // Writes at byte offsets into the block, so these offsets must agree with the layout the GPU
  // program reads.
  const auto put_u32 = [&](size_t at, uint32_t v) { std::memcpy(job.params.data() + at, &v, 4); };
  const auto put_f32 = [&](size_t at, float v) { std::memcpy(job.params.data() + at, &v, 4); };
  put_u32(0, width);
  put_u32(4, height);
  put_u32(8, static_cast<uint32_t>(job.triangles.size()));
  put_u32(12, flags);
  put_f32(16, static_cast<float>(depth));
  for (int k = 0; k < 3; ++k) {
    put_f32(32 + 4 * k, light.light[k]);
    put_f32(48 + 4 * k, light.half[k]);
  }
  // Edge colours are passed as 0 to 255, not scaled to 1.
  for (int k = 0; k < 4; ++k) put_f32(64 + 4 * k, static_cast<float>(p.edgeColor[k]));
  return job;
}

std::expected<CpuArmResult, std::string> run_triangulation_arm(const CpuArmCall& call) {
  auto record = parse_triangulation_parameters(call.parameters);
  if (!record) return std::unexpected(parameter_error(ParameterError::triangulation, std::move(record.error())));
  const DispatchRequest& r = call.request;
  auto out = apply_triangulation(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// Unreadable parameters are an error, while a job that cannot be prepared, a missing buffer or a
// failed encoding is reported as not resident.
ResidentResult run_triangulation_resident_arm(const ResidentArmCall& call) {
  auto record = parse_triangulation_parameters(call.parameters);
  if (!record) return std::unexpected(parameter_error(ParameterError::triangulation, std::move(record.error())));
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const auto job = prepare_triangulation_gpu(*record, w, h);
  if (!job) return ResidentOutcome::not_resident();
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  if (buffer == nullptr) return ResidentOutcome::not_resident();
  auto out = gpu::encode_triangulation(job->params, job->triangles, *buffer);
  if (!out) return ResidentOutcome::not_resident();
  return ResidentOutcome::new_frame(resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(*out)), w, h));
}

}  // namespace quorvane::effects
