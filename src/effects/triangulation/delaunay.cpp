#include "effects/triangulation/delaunay.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace quorvane::effects {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

struct Tri {
  std::array<uint32_t, 3> v;   // counter-clockwise in a y-up sense (orient > 0)
  std::array<uint32_t, 3> nb;  // neighbour across the edge opposite v[i]
  bool alive = true;
};

double orient(const DelaunayPoint& a, const DelaunayPoint& b, const DelaunayPoint& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// > 0 when d lies strictly inside the circumcircle of the positively oriented a, b, c.
double in_circle(const DelaunayPoint& a, const DelaunayPoint& b, const DelaunayPoint& c,
                 const DelaunayPoint& d) {
  const double adx = a.x - d.x, ady = a.y - d.y;
  const double bdx = b.x - d.x, bdy = b.y - d.y;
  const double cdx = c.x - d.x, cdy = c.y - d.y;
  const double ad = adx * adx + ady * ady, bd = bdx * bdx + bdy * bdy, cd = cdx * cdx + cdy * cdy;
  return adx * (bdy * cd - bd * cdy) - ady * (bdx * cd - bd * cdx) + ad * (bdx * cdy - bdy * cdx);
}

// Where the point location starts: for each level of a pyramid of grids over the rectangle
// (1, 4, 16, ... cells), a triangle made by the latest insertion into each cell. A point's
// walk starts from the finest cell of its own that holds a living triangle, so it crosses a
// few triangles instead of a path through the whole triangulation from the last insertion.
class StartGrid {
public:
  StartGrid(double x0, double y0, double x1, double y1, size_t points)
      : x0_(x0), y0_(y0), w_(x1 - x0), h_(y1 - y0) {
    // The finest level has one cell for every two to eight points, at most 4^10 cells.
    uint32_t side = 1;
    for (;;) {
      levels_.push_back({side, std::vector<uint32_t>(size_t{side} * side, kNone)});
      if (levels_.size() > 10 || size_t{side} * side * 8 > points) break;
      side *= 2;
    }
  }

  void remember(const DelaunayPoint& q, uint32_t id) {
    for (Level& l : levels_) l.cells[index(l, q)] = id;
  }

  // The finest remembered triangle for q that `alive` accepts, or kNone.
  template <class Alive>
  uint32_t start_for(const DelaunayPoint& q, Alive alive) const {
    for (auto l = levels_.rbegin(); l != levels_.rend(); ++l) {
      const uint32_t id = l->cells[index(*l, q)];
      if (id != kNone && alive(id)) return id;
    }
    return kNone;
  }

private:
  struct Level {
    uint32_t side;
    std::vector<uint32_t> cells;
  };

  size_t index(const Level& l, const DelaunayPoint& q) const {
    const auto cell = [&](double v, double origin, double extent) {
      const double c = std::floor((v - origin) / extent * l.side);
      return static_cast<size_t>(std::clamp(c, 0.0, static_cast<double>(l.side - 1)));
    };
    return cell(q.y, y0_, h_) * l.side + cell(q.x, x0_, w_);
  }

  double x0_, y0_, w_, h_;
  std::vector<Level> levels_;
};

class Builder {
 public:
   Builder(const std::vector<DelaunayPoint>& pts, StartGrid& starts) : p_(pts), starts_(starts) {}

   uint32_t add(uint32_t a, uint32_t b, uint32_t c) {
     Tri t;
     t.v = {a, b, c};
     t.nb = {kNone, kNone, kNone};
     uint32_t id;
     if (!free_.empty()) {
       id = free_.back();
       free_.pop_back();
       tris_[id] = t;
     } else {
       id = static_cast<uint32_t>(tris_.size());
       tris_.push_back(t);
     }
     return id;
  }

  // Two triangles covering the corner rectangle (corners tl, tr, bl, br).
  void start(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) {
    const uint32_t t0 = add(tl, bl, br);
    const uint32_t t1 = add(tl, br, tr);
    orient_ccw(t0);
    orient_ccw(t1);
    link_all({t0, t1});
    last_ = t0;
  }

  void insert(uint32_t pi) {
    const DelaunayPoint& q = p_[pi];
    const uint32_t start = locate(q);
    if (start == kNone) return;
    for (uint32_t v : tris_[start].v) {
      if (p_[v].x == q.x && p_[v].y == q.y) return;
    }
    // The cavity: triangles reachable from the containing one whose circumcircle holds q.
    std::vector<uint32_t> cavity{start};
    ++stamp_;
    if (mark_.size() < tris_.size()) mark_.resize(tris_.size() * 2, {0, 0});
    const auto state = [&](uint32_t id) { return mark_[id].first == stamp_ ? mark_[id].second : 0; };
    const auto set = [&](uint32_t id, uint8_t v) { mark_[id] = {stamp_, v}; };
    set(start, 1);
    for (size_t k = 0; k < cavity.size(); ++k) {
      const Tri& t = tris_[cavity[k]];
      for (uint32_t n : t.nb) {
        if (n == kNone || state(n) != 0) continue;
        const Tri& u = tris_[n];
        if (in_circle(p_[u.v[0]], p_[u.v[1]], p_[u.v[2]], q) > 0.0) {
          set(n, 1);
          cavity.push_back(n);
        } else {
          set(n, 2);
        }
      }
    }
    // Boundary edges of the cavity, each with the outside neighbour, in cavity order.
    struct Edge {
      uint32_t a, b, outside;
    };
    std::vector<Edge> boundary;
    for (uint32_t id : cavity) {
      const Tri& t = tris_[id];
      for (int i = 0; i < 3; ++i) {
        const uint32_t n = t.nb[i];
        if (n != kNone && state(n) == 1) continue;
        boundary.push_back({t.v[(i + 1) % 3], t.v[(i + 2) % 3], n});
      }
    }
    for (uint32_t id : cavity) {
      tris_[id].alive = false;
      free_.push_back(id);
    }
    std::sort(free_.begin(), free_.end(), std::greater<>());
    std::vector<uint32_t> fresh;
    fresh.reserve(boundary.size());
    for (const Edge& e : boundary) {
      const uint32_t id = add(e.a, e.b, pi);
      fresh.push_back(id);
      tris_[id].nb[2] = e.outside;
      if (e.outside != kNone) {
        Tri& o = tris_[e.outside];
        for (int i = 0; i < 3; ++i) {
          if (o.v[(i + 1) % 3] == e.b && o.v[(i + 2) % 3] == e.a) o.nb[i] = id;
        }
      }
    }
    // The fan's inner edges: edge (b, pi) of one triangle meets edge (pi, a) of the next.
    for (uint32_t id : fresh) {
      Tri& t = tris_[id];
      for (uint32_t other : fresh) {
        if (other == id) continue;
        const Tri& u = tris_[other];
        if (u.v[0] == t.v[1]) t.nb[0] = other;  // edge (b, pi) opposite a
        if (u.v[1] == t.v[0]) t.nb[1] = other;  // edge (pi, a) opposite b
      }
    }
    last_ = fresh.empty() ? kNone : fresh.front();
    if (last_ != kNone) starts_.remember(q, last_);
  }

  uint64_t walk_steps() const { return steps_; }

  std::vector<std::array<uint32_t, 3>> result() const {
    std::vector<std::array<uint32_t, 3>> out;
    for (const Tri& t : tris_) {
      if (t.alive) out.push_back(t.v);
    }
    return out;
  }

 private:
  void orient_ccw(uint32_t id) {
    Tri& t = tris_[id];
    if (orient(p_[t.v[0]], p_[t.v[1]], p_[t.v[2]]) < 0) std::swap(t.v[1], t.v[2]);
  }

  void link_all(const std::vector<uint32_t>& ids) {
    for (uint32_t a : ids) {
      for (uint32_t b : ids) {
        if (a == b) continue;
        for (int i = 0; i < 3; ++i) {
          const uint32_t e0 = tris_[a].v[(i + 1) % 3], e1 = tris_[a].v[(i + 2) % 3];
          for (int j = 0; j < 3; ++j) {
            if (tris_[b].v[(j + 1) % 3] == e1 && tris_[b].v[(j + 2) % 3] == e0) tris_[a].nb[i] = b;
          }
        }
      }
    }
  }

  // Walks toward q from the nearest remembered triangle (else the last new one); a triangle
  // holding q on or inside its edges.
  uint32_t locate(const DelaunayPoint& q) {
    uint32_t cur = starts_.start_for(q, [this](uint32_t id) { return tris_[id].alive; });
    if (cur == kNone) cur = last_;
    if (cur == kNone || !tris_[cur].alive) {
      cur = kNone;
      for (uint32_t i = 0; i < tris_.size(); ++i) {
        if (tris_[i].alive) {
          cur = i;
          break;
        }
      }
    }
    for (size_t steps = 0; cur != kNone && steps < tris_.size() * 2 + 16; ++steps) {
      ++steps_;
      const Tri& t = tris_[cur];
      uint32_t next = kNone;
      for (int i = 0; i < 3; ++i) {
        if (orient(p_[t.v[(i + 1) % 3]], p_[t.v[(i + 2) % 3]], q) < 0) {
          next = t.nb[i];
          break;
        }
      }
      if (next == kNone) {
        // Inside, or outside the hull across an edge with no neighbour.
        for (int i = 0; i < 3; ++i) {
          if (orient(p_[t.v[(i + 1) % 3]], p_[t.v[(i + 2) % 3]], q) < 0) return kNone;
        }
        return cur;
      }
      cur = next;
    }
    // A walk that cycles (rounding) falls back to a scan.
    steps_ += tris_.size();
    for (uint32_t i = 0; i < tris_.size(); ++i) {
      const Tri& t = tris_[i];
      if (!t.alive) continue;
      if (orient(p_[t.v[0]], p_[t.v[1]], q) >= 0 && orient(p_[t.v[1]], p_[t.v[2]], q) >= 0 &&
          orient(p_[t.v[2]], p_[t.v[0]], q) >= 0) {
        return i;
      }
    }
    return kNone;
  }

  const std::vector<DelaunayPoint>& p_;
  StartGrid& starts_;
  std::vector<Tri> tris_;
  std::vector<uint32_t> free_;
  std::vector<std::pair<uint32_t, uint8_t>> mark_;  // (stamp, 1 cavity / 2 kept)
  uint32_t stamp_ = 0;
  uint32_t last_ = kNone;
  uint64_t steps_ = 0;
};

}  // namespace

Triangulation delaunay_in_rectangle(std::span<const DelaunayPoint> points, double x0, double y0,
                                    double x1, double y1) {
  Triangulation out;
  out.points.assign(points.begin(), points.end());
  const auto n = static_cast<uint32_t>(points.size());
  out.points.push_back({x0, y0});
  out.points.push_back({x1, y0});
  out.points.push_back({x0, y1});
  out.points.push_back({x1, y1});
  StartGrid starts(x0, y0, x1, y1, points.size());
  Builder b(out.points, starts);
  b.start(n, n + 1, n + 2, n + 3);
  for (uint32_t i = 0; i < n; ++i) {
    const DelaunayPoint& q = points[i];
    if (!(q.x > x0 && q.x < x1 && q.y > y0 && q.y < y1)) continue;
    b.insert(i);
  }
  out.triangles = b.result();
  out.walk_steps = b.walk_steps();
  return out;
}

}  // namespace quorvane::effects
