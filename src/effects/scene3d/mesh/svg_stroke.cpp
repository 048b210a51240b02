/*
 * Widens flat polylines into filled outlines, with an optional earlier step that cuts them into
 * dashes. stroke_outline drops near-duplicate points, covers segments, corners and open ends with
 * small polygons gathered in a PieceSet, and lets the GLU tessellator trace the boundary of their
 * union. dash_polylines returns the same type it takes, so its dashes can go straight into
 * stroke_outline. Two rules hold this together: neighbouring points must differ before a direction
 * is taken from them, and pieces must share one orientation before they are merged.
 */
#include "effects/scene3d/mesh/svg_stroke.h"

#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <numbers>
#include <string>

namespace quorvane::effects::scene3d {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Dashes beyond this many (a pattern far finer than the path) are not cut, so that a hostile
// pattern cannot make the stroke unboundedly large.
constexpr size_t kMaxDashes = size_t(1) << 16;

float d2(Vec2 a, Vec2 b) { return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]); }
Vec2 lerp(Vec2 a, Vec2 b, float t) { return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t}; }
Vec2 along(Vec2 a, Vec2 b, float s) { return {a[0] + b[0] * s, a[1] + b[1] * s}; }
Vec2 left_of(Vec2 d) { return {-d[1], d[0]}; }
float cross(Vec2 a, Vec2 b) { return a[0] * b[1] - a[1] * b[0]; }
float dot(Vec2 a, Vec2 b) { return a[0] * b[0] + a[1] * b[1]; }
// Divides by the distance, so the two points must differ. Callers pass neighbours left by
// clean_points, which are more than 0.001 apart.
Vec2 unit(Vec2 a, Vec2 b) {
  const float l = std::sqrt(d2(a, b));
  return {(b[0] - a[0]) / l, (b[1] - a[1]) / l};
}

// The points without near-duplicate neighbours (and, closed, without a repeated start).
std::vector<Vec2> clean_points(const StrokePolyline& line) {
  std::vector<Vec2> out;
  for (const Vec2& p : line.points) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
    // The limit is a squared distance, so 1e-6 means 0.001 units. Measuring from the last kept
    // point lets a run of tiny steps add up to a kept point instead of vanishing whole.
    if (out.empty() || d2(out.back(), p) > 1e-6f) out.push_back(p);
  }
  // The closing edge is implied, so an end that repeats the start would give that edge no
  // direction. The size test leaves one point, which is then drawn as a dot.
  if (line.closed) {
    while (out.size() >= 2 && d2(out.back(), out.front()) <= 1e-6f) out.pop_back();
  }
  return out;
}

// Pieces of the stroke, each a simple polygon turned counter-clockwise.
class PieceSet {
public:
  PieceSet(float half_width, float resolution_scale) : hw_(half_width) {
    // Arc steps keep the chord within a tenth of a device unit of the circle.
    const float r = hw_ * std::max(resolution_scale, 1e-6f);
    // A chord spanning angle s lies r * (1 - cos(s / 2)) inside its circle; solving for 0.1 gives
    // this step. For r = 10 it is about 0.283 radians, which disc turns into 24 corners. The
    // limits below keep a full circle between 8 and 256 corners.
    const float step = r > 0.1f ? 2.0f * std::acos(std::clamp(1.0f - 0.1f / r, -1.0f, 1.0f)) : kPi;
    step_ = std::max(step, 2.0f * kPi / 256.0f);
    step_ = std::min(step_, 2.0f * kPi / 8.0f);
  }
  void add(Contour poly) {
    const float area = contour_signed_area(poly);
    // Written as a negated comparison so that a NaN area is dropped together with the degenerate
    // pieces.
    if (!(std::abs(area) > 1e-12f)) return;
    // Under the non-zero rule, overlapping pieces of opposite orientation would cancel to zero and
    // leave a hole in the stroke.
    if (area < 0) std::reverse(poly.begin(), poly.end());
    pieces_.push_back(std::move(poly));
  }
  void segment(Vec2 a, Vec2 b) {
    const Vec2 n = left_of(unit(a, b));
    add({along(a, n, hw_), along(a, n, -hw_), along(b, n, -hw_), along(b, n, hw_)});
  }
  // A round cap or dot: a polygon with a corner in direction `angle` and, every quarter
  // turn from it, another.
  void disc(Vec2 c, float angle) {
    // A multiple of four puts corners at right angles to `angle`, exactly where the segment's
    // rectangle has its end corners, so a round cap joins it without a notch.
    const int steps = 4 * std::max(2, int(std::ceil(0.5f * kPi / step_)));
    Contour poly;
    for (int i = 0; i < steps; ++i) {
      const float t = angle + 2.0f * kPi * float(i) / float(steps);
      poly.push_back({c[0] + hw_ * std::cos(t), c[1] + hw_ * std::sin(t)});
    }
    add(std::move(poly));
  }
  // The cap at end point `p` of a line leaving along unit direction `out` (away from it).
  void cap(Vec2 p, Vec2 out, StrokeCap kind) {
    if (kind == StrokeCap::round) disc(p, std::atan2(out[1], out[0]));
    // A butt cap adds nothing, since the segment's rectangle already ends at the point.
    if (kind != StrokeCap::square) return;
    const Vec2 n = left_of(out);
    const Vec2 e = along(p, out, hw_);
    add({along(p, n, hw_), along(p, n, -hw_), along(e, n, -hw_), along(e, n, hw_)});
  }
  // A point draws its caps about itself: a disc, or a square along x.
  void dot_cap(Vec2 p, StrokeCap kind) {
    if (kind == StrokeCap::round) disc(p, 0);
    if (kind == StrokeCap::square) {
      add({{p[0] - hw_, p[1] - hw_}, {p[0] + hw_, p[1] - hw_}, {p[0] + hw_, p[1] + hw_}, {p[0] - hw_, p[1] + hw_}});
    }
  }
  // The piece that fills the outer side of the corner at `v` from direction d0 to d1.
  void join(Vec2 v, Vec2 d0, Vec2 d1, const StrokeStyle& style) {
    // The sign gives the side of the turn, positive for a left turn. The gap opens on the other
    // side; on the inner side the two rectangles already overlap.
    const float turn = cross(d0, d1);
    const float straight = dot(d0, d1);
    if (std::abs(turn) < 1e-6f && straight > 0) return;  // straight on
    const float side = turn > 0 ? -1.0f : 1.0f;       // the outer side, as a multiple of left
    const Vec2 o0{left_of(d0)[0] * side, left_of(d0)[1] * side};
    const Vec2 o1{left_of(d1)[0] * side, left_of(d1)[1] * side};
    const Vec2 p1 = along(v, o0, hw_), p2 = along(v, o1, hw_);
    const float theta = std::acos(std::clamp(straight, -1.0f, 1.0f));  // turning angle
    if (style.join == StrokeJoin::round) {
      // The sum of the two outer normals points to the middle of the arc, which tells the way
      // round from p1 to p2.
      Vec2 mid{o0[0] + o1[0], o0[1] + o1[1]};
      if (dot(mid, mid) < 1e-12f) mid = d0;  // a full reversal goes round the end
      const float dir = cross(o0, mid) >= 0 ? 1.0f : -1.0f;
      const int steps = std::max(1, int(std::ceil(theta / step_)));
      Contour poly{v, p1};
      const float a0 = std::atan2(o0[1], o0[0]);
      for (int i = 1; i < steps; ++i) {
        const float a = a0 + dir * theta * float(i) / float(steps);
        poly.push_back({v[0] + hw_ * std::cos(a), v[1] + hw_ * std::sin(a)});
      }
      poly.push_back(p2);
      add(std::move(poly));
      return;
    }
    // The miter tip lies hw_ / cos(theta / 2) from the corner. A right-angle turn gives a ratio of
    // 1.414, within a limit of 4; that limit is passed at turns of about 151 degrees, and the
    // corner then falls through to the bevel.
    const float half_cos = std::cos(theta / 2);
    if (style.join == StrokeJoin::miter && half_cos > 1e-6f &&
        1.0f / half_cos <= std::max(style.miter_limit, 1.0f)) {
      Vec2 bis{o0[0] + o1[0], o0[1] + o1[1]};
      const float l = std::sqrt(dot(bis, bis));
      if (l > 1e-6f) {
        const Vec2 tip = along(v, {bis[0] / l, bis[1] / l}, hw_ / half_cos);
        add({v, p1, tip, p2});
        return;
      }
    }
    // For a full reversal these three points lie on one line, and add drops the piece for want of
    // area.
    add({v, p1, p2});
  }
  std::vector<Contour>& pieces() { return pieces_; }

private:
  float hw_;
  float step_ = kPi / 8;
  std::vector<Contour> pieces_;
};

struct UnionState {
  std::vector<Contour> out;
  // GLU keeps the pointers handed out from here, so the container must not move its elements when
  // it grows; a deque's push_back does not.
  std::deque<std::array<double, 3>> extra;  // vertices made where pieces cross
};

// With boundary-only output, GLU sends one begin per closed loop, so each call opens a new
// contour.
void GLAPIENTRY union_begin(GLenum, void* data) { static_cast<UnionState*>(data)->out.emplace_back(); }
void GLAPIENTRY union_vertex(void* vertex, void* data) {
  const auto* v = static_cast<const double*>(vertex);
  static_cast<UnionState*>(data)->out.back().push_back({float(v[0]), float(v[1])});
}
void GLAPIENTRY union_end(void*) {}
void GLAPIENTRY union_combine(const GLdouble coords[3], void*[4], const GLfloat[4], void** out, void* data) {
  auto* s = static_cast<UnionState*>(data);
  s->extra.push_back({coords[0], coords[1], 0.0});
  *out = s->extra.back().data();
}
void GLAPIENTRY union_error(GLenum, void*) {}

// The boundary of the area the pieces cover (non-zero rule).
std::vector<Contour> union_outline(const std::vector<Contour>& pieces) {
  if (pieces.empty()) return {};
  // Filled completely before tessellation and kept until it ends, because GLU reads vertices
  // through these pointers as late as gluTessEndPolygon.
  std::deque<std::array<double, 3>> coords;
  for (const Contour& c : pieces) {
    for (const Vec2& p : c) coords.push_back({double(p[0]), double(p[1]), 0.0});
  }
  UnionState state;
  GLUtesselator* tess = gluNewTess();
  if (tess == nullptr) return {};
  using Callback = void(GLAPIENTRY*)();
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(&union_begin));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&union_vertex));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<Callback>(&union_end));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(&union_combine));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(&union_error));
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
  gluTessProperty(tess, GLU_TESS_BOUNDARY_ONLY, GL_TRUE);
  // Fixes the plane as x-y seen from +z, so GLU does not estimate a normal and the orientation of
  // the result is settled.
  gluTessNormal(tess, 0.0, 0.0, 1.0);
  gluTessBeginPolygon(tess, &state);
  size_t k = 0;
  for (const Contour& c : pieces) {
    gluTessBeginContour(tess);
    // The same array serves as position and as vertex data, so union_vertex reads input points and
    // points made by union_combine alike. k runs through coords in the order it was filled.
    for (size_t i = 0; i < c.size(); ++i, ++k) gluTessVertex(tess, coords[k].data(), coords[k].data());
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  std::erase_if(state.out, [](const Contour& c) { return c.size() < 3; });
  return std::move(state.out);
}

}  // namespace

std::optional<std::vector<float>> normalise_dash_pattern(std::span<const float> lengths) {
  double sum = 0;
  for (float v : lengths) {
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    sum += v;
  }
  if (!(sum > 0) || !std::isfinite(sum)) return std::nullopt;
  std::vector<float> out(lengths.begin(), lengths.end());
  // An even count keeps even indices "on" when the index wraps: {3} becomes {3, 3}.
  if (out.size() % 2 == 1) out.insert(out.end(), lengths.begin(), lengths.end());
  return out;
}

std::vector<StrokePolyline> dash_polylines(std::span<const StrokePolyline> lines,
                                           std::span<const float> pattern, float offset) {
  std::vector<StrokePolyline> out;
  const auto usable = normalise_dash_pattern(pattern);
  if (!usable) return {lines.begin(), lines.end()};
  const std::vector<float>& p = *usable;
  double total = 0;
  for (float v : p) total += v;
  // Brings the offset into one period. For the pattern {4, 2}, offsets 5 and -1 both give 5; the
  // loop below takes off 4 and leaves 1 unit used of the gap at index 1.
  double start = std::isfinite(offset) ? std::fmod(double(offset), total) : 0.0;
  if (start < 0) start += total;
  size_t first = 0;
  // The test for start > 0 keeps a zero-length first dash from being skipped at offset 0.
  while (start >= p[first] && start > 0) {
    start -= p[first];
    first = (first + 1) % p.size();
  }
  for (const StrokePolyline& line : lines) {
    std::vector<Vec2> pts = clean_points(line);
    if (pts.size() < 2) continue;  // no length to dash
    if (line.closed) pts.push_back(pts.front());
    // Every polyline restarts the pattern at the same offset, while the dash limit counts the
    // dashes of all of them together.
    size_t index = first;
    float remaining = float(p[index] - start);
    bool on = index % 2 == 0;
    std::vector<Vec2> current;
    if (on) current.push_back(pts.front());
    for (size_t i = 0; i + 1 < pts.size() && out.size() < kMaxDashes; ++i) {
      const Vec2 a = pts[i], b = pts[i + 1];
      const float length = std::sqrt(d2(a, b));
      float t = 0;
      // A change that falls on the end of a segment happens at the start of the next, and
      // one at the very end of the polyline does not happen (no empty dash there).
      while (remaining < length - t && out.size() < kMaxDashes) {
        // On a segment of length 10, the pattern {4, 2} from offset 0 cuts at 4 and 6, giving
        // dashes 0 to 4 and 6 to 10. The count in the loop condition also ends the loop when a
        // step is too small to change t.
        t += remaining;
        const Vec2 q = lerp(a, b, length > 0 ? t / length : 0.0f);
        if (on) {
          // A zero-length dash gets the same point twice here; clean_points later reduces it to
          // one, and stroke_outline draws it with dot_cap.
          current.push_back(q);
          out.push_back({std::move(current), false});
          current.clear();
        } else {
          current = {q};
        }
        on = !on;
        index = (index + 1) % p.size();
        remaining = p[index];
      }
      remaining -= length - t;
      if (on) current.push_back(b);
    }
    if (on && !current.empty() && out.size() < kMaxDashes) out.push_back({std::move(current), false});
  }
  return out;
}

std::expected<std::vector<Contour>, std::string> stroke_outline(std::span<const StrokePolyline> lines,
                                                                const StrokeStyle& style) {
  if (!(style.width > 0) || !std::isfinite(style.width)) return std::vector<Contour>{};
  // One set takes the pieces of all lines, so overlaps between different lines merge as well.
  PieceSet set(style.width / 2, std::isfinite(style.resolution_scale) ? style.resolution_scale : 1.0f);
  for (const StrokePolyline& line : lines) {
    const std::vector<Vec2> pts = clean_points(line);
    if (pts.empty()) continue;
    if (pts.size() == 1) {
      set.dot_cap(pts[0], style.cap);
      continue;
    }
    const size_t n = pts.size();
    // A closed line has one more segment, from the last point to the first, which the index modulo
    // n reaches.
    const size_t segments = line.closed ? n : n - 1;
    for (size_t i = 0; i < segments; ++i) set.segment(pts[i], pts[(i + 1) % n]);
    // An open line has joins at its inner points alone; its two ends get caps instead.
    for (size_t i = line.closed ? 0 : 1; i < (line.closed ? n : n - 1); ++i) {
      const Vec2 prev = pts[(i + n - 1) % n], v = pts[i], next = pts[(i + 1) % n];
      set.join(v, unit(prev, v), unit(v, next), style);
    }
    if (!line.closed) {
      set.cap(pts.front(), unit(pts[1], pts[0]), style.cap);
      set.cap(pts.back(), unit(pts[n - 2], pts[n - 1]), style.cap);
    }
  }
  // Counted before the merge, the costly step. 4096 rectangles make exactly 16384 points and still
  // pass.
  size_t points = 0;
  for (const Contour& piece : set.pieces()) points += piece.size();
  if (points > kMaxStrokeOutlinePoints) {
    return std::unexpected("SVG stroke is too complex to outline (" + std::to_string(points) +
                           " outline points, at most " + std::to_string(kMaxStrokeOutlinePoints) +
                           ")");
  }
  return union_outline(set.pieces());
}

}  // namespace quorvane::effects::scene3d
