#include "effects/puppet_warp/puppet_warp_mesh.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace quorvane::effects {

namespace {

// The deepest pin depth used: with at most the pins' count of weights up to 1e4 each, a
// weighted sum of such depths stays far inside the float range.
constexpr float kFarthestPinDepth = 1e30f;

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

using Point = std::array<double, 2>;

// Twice the signed area of (a, b, c); positive when counter-clockwise.
double orient(const Point& a, const Point& b, const Point& c) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Positive when p lies strictly inside the circumcircle of the counter-clockwise (a, b, c);
// computed relative to p, in extended precision.
bool in_circumcircle(const Point& a, const Point& b, const Point& c, const Point& p) {
  using L = long double;
  const L ax = L(a[0]) - p[0], ay = L(a[1]) - p[1];
  const L bx = L(b[0]) - p[0], by = L(b[1]) - p[1];
  const L cx = L(c[0]) - p[0], cy = L(c[1]) - p[1];
  const L det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                (cx * cx + cy * cy) * (ax * by - bx * ay);
  return det > 0;
}

struct Tri {
  std::array<uint32_t, 3> v;
  std::array<int64_t, 3> n{-1, -1, -1};  // neighbour across the edge opposite v[i]
  bool alive = true;
};

}  // namespace

std::vector<std::array<uint32_t, 3>> delaunay_triangulate(const std::vector<Point>& input) {
  if (input.size() < 3) return {};
  double min_x = input[0][0], max_x = min_x, min_y = input[0][1], max_y = min_y;
  for (const Point& p : input) {
    min_x = std::min(min_x, p[0]), max_x = std::max(max_x, p[0]);
    min_y = std::min(min_y, p[1]), max_y = std::max(max_y, p[1]);
  }
  const double span = std::max({max_x - min_x, max_y - min_y, 1.0});
  const double mx = (min_x + max_x) / 2, my = (min_y + max_y) / 2;
  std::vector<Point> pts = input;
  const auto n = static_cast<uint32_t>(input.size());
  // A triangle far around every point; its corners are removed at the end.
  pts.push_back({mx - 4000 * span, my - 3000 * span});
  pts.push_back({mx + 4000 * span, my - 3000 * span});
  pts.push_back({mx, my + 4000 * span});
  // The circumcircle test, with each corner of the far triangle taken as a point at
  // infinity when it is the only one: the circle through a, b and such a corner is the open
  // half-plane on its side of the line ab, plus the open segment ab itself.
  auto cavity_holds = [&](const Tri& t, const Point& q) {
    int far = 0, at = 0;
    for (int k = 0; k < 3; ++k) {
      if (t.v[k] >= n) ++far, at = k;
    }
    if (far != 1) return in_circumcircle(pts[t.v[0]], pts[t.v[1]], pts[t.v[2]], q);
    const Point& a = pts[t.v[(at + 1) % 3]];
    const Point& b = pts[t.v[(at + 2) % 3]];
    const double o = orient(a, b, q);
    if (o != 0) return o > 0;
    const double along = (q[0] - a[0]) * (b[0] - a[0]) + (q[1] - a[1]) * (b[1] - a[1]);
    const double length2 = (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]);
    return along > 0 && along < length2;
  };
  std::vector<Tri> tris;
  tris.push_back(Tri{{n, n + 1, n + 2}});
  int64_t last = 0;
  std::vector<int64_t> cavity, stack;
  std::vector<uint32_t> mark;  // the insertion (plus one) that put a triangle in its cavity
  struct Edge {
    uint32_t a, b;
    int64_t outside;
  };
  std::vector<Edge> boundary;
  for (uint32_t i = 0; i < n; ++i) {
    const Point& p = pts[i];
    // Walk towards the point from the last triangle made.
    int64_t t = last;
    size_t steps = 0;
    for (;;) {
      const Tri& tr = tris[static_cast<size_t>(t)];
      int64_t next = -1;
      for (int e = 0; e < 3; ++e) {
        if (orient(pts[tr.v[(e + 1) % 3]], pts[tr.v[(e + 2) % 3]], p) < 0) {
          next = tr.n[e];
          break;
        }
      }
      if (next < 0) break;
      t = next;
      if (++steps > tris.size()) {  // a walk that circles: search every triangle
        for (size_t k = 0; k < tris.size(); ++k) {
          const Tri& c = tris[k];
          if (c.alive && orient(pts[c.v[0]], pts[c.v[1]], p) >= 0 &&
              orient(pts[c.v[1]], pts[c.v[2]], p) >= 0 && orient(pts[c.v[2]], pts[c.v[0]], p) >= 0) {
            t = static_cast<int64_t>(k);
            break;
          }
        }
        break;
      }
    }
    // The cavity: the triangles whose circumcircle holds the point, grown from the one
    // that contains it.
    const uint32_t stamp = i + 1;
    mark.resize(tris.size(), 0);
    cavity.clear();
    stack.assign(1, t);
    mark[static_cast<size_t>(t)] = stamp;
    while (!stack.empty()) {
      const int64_t c = stack.back();
      stack.pop_back();
      cavity.push_back(c);
      for (int e = 0; e < 3; ++e) {
        const int64_t nb = tris[static_cast<size_t>(c)].n[e];
        if (nb < 0 || mark[static_cast<size_t>(nb)] == stamp) continue;
        const Tri& o = tris[static_cast<size_t>(nb)];
        if (cavity_holds(o, p)) {
          mark[static_cast<size_t>(nb)] = stamp;
          stack.push_back(nb);
        }
      }
    }
    std::sort(cavity.begin(), cavity.end());
    boundary.clear();
    for (int64_t c : cavity) {
      const Tri& tr = tris[static_cast<size_t>(c)];
      for (int e = 0; e < 3; ++e) {
        const int64_t nb = tr.n[e];
        if (nb >= 0 && mark[static_cast<size_t>(nb)] == stamp) continue;
        boundary.push_back({tr.v[(e + 1) % 3], tr.v[(e + 2) % 3], nb});
      }
    }
    // Reuse the cavity's slots first, then append.
    std::vector<int64_t> slots(cavity.begin(), cavity.end());
    while (slots.size() < boundary.size()) {
      slots.push_back(static_cast<int64_t>(tris.size()));
      tris.push_back(Tri{});
    }
    for (size_t k = boundary.size(); k < slots.size(); ++k) tris[static_cast<size_t>(slots[k])].alive = false;
    // New triangle k: (a, b, p), counter-clockwise because the cavity is star-shaped from p.
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, int64_t>> by_start;
    by_start.reserve(boundary.size());
    for (size_t k = 0; k < boundary.size(); ++k) {
      const Edge& e = boundary[k];
      const int64_t id = slots[k];
      Tri& nt = tris[static_cast<size_t>(id)];
      nt.v = {e.a, e.b, i};
      nt.alive = true;
      nt.n = {-1, -1, e.outside};  // opposite a: edge (b, p); opposite b: edge (p, a)
      if (e.outside >= 0) {
        Tri& o = tris[static_cast<size_t>(e.outside)];
        for (int s = 0; s < 3; ++s) {
          if (o.v[(s + 1) % 3] == e.b && o.v[(s + 2) % 3] == e.a) o.n[s] = id;
        }
      }
      by_start.push_back({{e.a, e.b}, id});
    }
    // Link the fan: the triangle whose edge starts at b follows the one that ends at b.
    std::sort(by_start.begin(), by_start.end());
    for (size_t k = 0; k < boundary.size(); ++k) {
      const int64_t id = slots[k];
      Tri& nt = tris[static_cast<size_t>(id)];
      const uint32_t b = nt.v[1];
      auto it = std::lower_bound(by_start.begin(), by_start.end(),
                                 std::make_pair(std::make_pair(b, uint32_t{0}), int64_t{-1}));
      if (it != by_start.end() && it->first.first == b) {
        nt.n[0] = it->second;                               // edge (b, p)
        tris[static_cast<size_t>(it->second)].n[1] = id;    // its edge (p, b)
      }
    }
    last = slots.empty() ? 0 : slots[0];
  }
  std::vector<std::array<uint32_t, 3>> out;
  for (const Tri& t : tris) {
    if (!t.alive || t.v[0] >= n || t.v[1] >= n || t.v[2] >= n) continue;
    out.push_back(t.v);
  }
  return out;
}

std::vector<ResolvedPin> puppet_warp_pins(const std::vector<PuppetPin>& pins, uint32_t width,
                                          uint32_t height) {
  const float sx = static_cast<float>(width) - 1, sy = static_cast<float>(height) - 1;
  std::vector<ResolvedPin> out;
  const size_t count = std::min(pins.size(), kMaxPuppetPins);
  for (size_t i = 0; i < count; ++i) {
    const PuppetPin& pin = pins[i];
    ResolvedPin r;
    r.rest_x = clamp01(pin.restX) * sx;
    r.rest_y = clamp01(pin.restY) * sy;
    r.target_x = pin.fixed ? r.rest_x : clamp01(pin.x) * sx;
    r.target_y = pin.fixed ? r.rest_y : clamp01(pin.y) * sy;
    // An endless turn (1e39 in a project reads as infinity) has no direction and counts as 0:
    // its cosine was not a number and the whole mesh with it.
    const bool turns = !pin.fixed && std::isfinite(pin.rotationDeg);
    r.rotation = turns ? pin.rotationDeg * 3.1415927f / 180.0f : 0.0f;
    // An endless depth is held to the deepest finite one, so that the weighted depth of a
    // triangle between an endless front and an endless back pin stays a number to sort by.
    r.depth = std::clamp(pin.depth, -kFarthestPinDepth, kFarthestPinDepth);
    out.push_back(r);
  }
  std::vector<float> automatic(out.size(), 0.0f);
  for (size_t i = 0; i < out.size(); ++i) {
    if (pins[i].rotationMode != "auto" || pins[i].fixed) continue;
    float c = 0, s = 0;
    for (size_t j = 0; j < out.size(); ++j) {
      if (j == i) continue;
      const float ax = out[j].rest_x - out[i].rest_x, ay = out[j].rest_y - out[i].rest_y;
      const float bx = out[j].target_x - out[i].target_x, by = out[j].target_y - out[i].target_y;
      const float w = 1.0f / std::max(ax * ax + ay * ay, 1e-6f);
      c += w * (ax * bx + ay * by);
      s += w * (ax * by - ay * bx);
    }
    automatic[i] = std::atan2(s, c);
  }
  for (size_t i = 0; i < out.size(); ++i) out[i].rotation += automatic[i];
  return out;
}

namespace {

enum class MeshMode { normal, rigid, distort };

PuppetPoint deform(double vx, double vy, const std::vector<ResolvedPin>& pins, MeshMode mode,
                   double area) {
  for (const ResolvedPin& pin : pins) {
    const double dx = vx - pin.rest_x, dy = vy - pin.rest_y;
    if (dx * dx + dy * dy <= 1e-4) return {pin.target_x, pin.target_y};
  }
  std::vector<double> w(pins.size());
  double total = 0;
  for (size_t j = 0; j < pins.size(); ++j) {
    const double dx = vx - pins[j].rest_x, dy = vy - pins[j].rest_y;
    double wj = area / std::max(dx * dx + dy * dy, 1e-12);
    if (mode == MeshMode::distort) wj = std::pow(wj, 1.5);
    w[j] = wj;
    total += wj;
  }
  double s = 1;
  if (mode == MeshMode::normal && pins.size() >= 2) {
    double px = 0, py = 0, qx = 0, qy = 0;
    for (size_t j = 0; j < pins.size(); ++j) {
      px += w[j] * pins[j].rest_x, py += w[j] * pins[j].rest_y;
      qx += w[j] * pins[j].target_x, qy += w[j] * pins[j].target_y;
    }
    px /= total, py /= total, qx /= total, qy /= total;
    double K = 0, E = 0, M = 0;
    for (size_t j = 0; j < pins.size(); ++j) {
      const double ax = pins[j].rest_x - px, ay = pins[j].rest_y - py;
      const double bx = pins[j].target_x - qx, by = pins[j].target_y - qy;
      K += w[j] * (ax * by - ay * bx);
      E += w[j] * (ax * bx + ay * by);
      M += w[j] * (ax * ax + ay * ay);
    }
    s = M > 1e-12 ? std::clamp(std::hypot(K, E) / M, 0.1, 10.0) : 1.0;
  }
  double ox = 0, oy = 0;
  for (size_t j = 0; j < pins.size(); ++j) {
    const double ex = vx - pins[j].rest_x, ey = vy - pins[j].rest_y;
    const double c = std::cos(static_cast<double>(pins[j].rotation));
    const double sn = std::sin(static_cast<double>(pins[j].rotation));
    const double f = w[j] / total;
    ox += f * (pins[j].target_x + s * (ex * c - ey * sn));
    oy += f * (pins[j].target_y + s * (ex * sn + ey * c));
  }
  return {static_cast<float>(ox), static_cast<float>(oy)};
}

float area_of(const std::array<PuppetPoint, 3>& t) {
  const float cross = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
  return 0.5f * std::fabs(cross);
}

}  // namespace

PuppetMesh build_puppet_warp_mesh(uint32_t width, uint32_t height, const PuppetWarpParameters& p,
                                  const std::vector<ResolvedPin>& pins) {
  PuppetMesh mesh;
  mesh.bilinear = p.bilinear;
  const double m = std::clamp(static_cast<double>(p.meshExpansion), 0.0, 100.0);
  const double right = static_cast<double>(width) - 1 + m;
  const double bottom = static_cast<double>(height) - 1 + m;
  const double ex = std::max(static_cast<double>(width) - 1 + 2 * m, 2.0);
  const double ey = std::max(static_cast<double>(height) - 1 + 2 * m, 2.0);
  const double g = p.meshDensity == "fewer" ? 12 : p.meshDensity == "more" ? 36 : 24;
  const double u = std::max(std::min(ex, ey) / g, std::max(ex, ey) / 96);
  std::vector<Point> points;
  std::set<std::pair<double, double>> seen;
  auto add = [&](double x, double y) {
    if (seen.insert({x, y}).second) points.push_back({x, y});
  };
  for (const ResolvedPin& pin : pins) add(pin.rest_x, pin.rest_y);
  std::vector<double> columns;
  for (size_t l = 0;; ++l) {
    const double x = -m + static_cast<double>(l) * u;
    if (!(x < right)) break;
    columns.push_back(x);
  }
  for (size_t k = 0;; ++k) {
    const double y = -m + static_cast<double>(k) * u;
    if (!(y < bottom)) break;
    for (double x : columns) add(x, y);
    add(right, y);
  }
  for (double x : columns) add(x, bottom);
  add(-m, -m);
  add(right, -m);
  add(right, bottom);
  add(-m, bottom);

  const MeshMode mode = p.meshMode == "rigid"     ? MeshMode::rigid
                        : p.meshMode == "distort" ? MeshMode::distort
                                                  : MeshMode::normal;
  const double side = std::max(static_cast<double>(std::min(width, height)), 1.0);
  std::vector<PuppetPoint> moved(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    moved[i] = pins.empty() ? PuppetPoint{static_cast<float>(points[i][0]),
                                          static_cast<float>(points[i][1])}
                            : deform(points[i][0], points[i][1], pins, mode, side * side);
  }
  const float L = std::max(0.65f * static_cast<float>(std::min(width, height)), 1.0f);
  for (const auto& t : delaunay_triangulate(points)) {
    PuppetMeshTriangle tri;
    for (int k = 0; k < 3; ++k) {
      tri.rest[k] = {static_cast<float>(points[t[k]][0]), static_cast<float>(points[t[k]][1])};
      tri.deformed[k] = moved[t[k]];
    }
    if (area_of(tri.rest) < 1e-4f || area_of(tri.deformed) < 1e-4f) continue;
    if (!pins.empty()) {
      const float cx = (tri.rest[0].x + tri.rest[1].x + tri.rest[2].x) / 3;
      const float cy = (tri.rest[0].y + tri.rest[1].y + tri.rest[2].y) / 3;
      float num = 0, den = 0;
      for (const ResolvedPin& pin : pins) {
        const float dx = (cx - pin.rest_x) / L, dy = (cy - pin.rest_y) / L;
        const float uj = 1.0f / (dx * dx + dy * dy + 1e-4f);
        num += uj * pin.depth;
        den += uj;
      }
      tri.depth_key = num / den;
    }
    mesh.triangles.push_back(tri);
  }
  std::stable_sort(mesh.triangles.begin(), mesh.triangles.end(),
                   [](const PuppetMeshTriangle& a, const PuppetMeshTriangle& b) {
                     return a.depth_key < b.depth_key;
                   });
  return mesh;
}

std::optional<PuppetWarpGpuInputs> puppet_warp_resident_params(const PuppetWarpParameters& p,
                                                               uint32_t width, uint32_t height) {
  if (width < 2 || height < 2 || p.pins.empty()) return std::nullopt;
  const auto pins = puppet_warp_pins(p.pins, width, height);
  const bool moved = std::any_of(pins.begin(), pins.end(), [](const ResolvedPin& pin) {
    return std::fabs(pin.target_x - pin.rest_x) > 1e-4f ||
           std::fabs(pin.target_y - pin.rest_y) > 1e-4f || std::fabs(pin.rotation) > 1e-4f;
  });
  if (!moved) return std::nullopt;
  const PuppetMesh mesh = build_puppet_warp_mesh(width, height, p, pins);
  PuppetWarpGpuInputs in;
  in.params = {width, height, static_cast<uint32_t>(mesh.triangles.size()), mesh.bilinear ? 1u : 0u};
  in.triangles.reserve(mesh.triangles.size());
  for (size_t i = 0; i < mesh.triangles.size(); ++i) {
    const PuppetMeshTriangle& t = mesh.triangles[i];
    in.triangles.push_back({t.deformed[0].x, t.deformed[0].y, t.deformed[1].x, t.deformed[1].y,
                            t.deformed[2].x, t.deformed[2].y, static_cast<float>(i), 0,
                            t.rest[0].x, t.rest[0].y, t.rest[1].x, t.rest[1].y, t.rest[2].x,
                            t.rest[2].y, 0, 0});
  }
  return in;
}

}  // namespace quorvane::effects
