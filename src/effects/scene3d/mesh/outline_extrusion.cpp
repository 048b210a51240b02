/*
 * Builds solids from flat closed contours: two caps filled by the GLU tessellator and, between
 * them, walls made of quads joining a stack of rings along z. The contours are first cleaned and
 * sorted into solids and holes, because that decides which way a bevel moves them and which way
 * their walls face. The caps and the rings are all offset from those same outlines, and offsetting
 * keeps the number and order of points, so neighbouring rings can be joined point by point.
 * Results are appended to the caller's mesh, which may already hold the front cap when a later
 * step fails.
 */
#include "effects/scene3d/mesh/outline_extrusion.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>

#include "effects/scene3d/mesh/mesh_math.h"

namespace quorvane::effects::scene3d {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

Vec2 sub2(Vec2 a, Vec2 b) { return {a[0] - b[0], a[1] - b[1]}; }
float len2(Vec2 a) { return std::sqrt(a[0] * a[0] + a[1] * a[1]); }
// Written as a negated comparison so that a NaN length also gives zero.
Vec2 normalize2(Vec2 a) {
  const float l = len2(a);
  if (!(l > 0.000001f)) return {0.0f, 0.0f};
  return {a[0] / l, a[1] / l};
}

// The limit is on the squared distance, so points up to 0.001 apart count as one.
bool near_point(Vec2 a, Vec2 b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1];
  return dx * dx + dy * dy <= 1e-6f;
}

// Casts a ray towards +x and flips on each edge it crosses. The strict comparison on both ends
// counts a corner at the ray's height consistently and passes over horizontal edges, so the
// division never has a zero divisor.
bool point_in_contour(Vec2 p, std::span<const Vec2> c) {
  bool inside = false;
  size_t prev = c.size() - 1;
  for (size_t i = 0; i < c.size(); prev = i++) {
    const Vec2 a = c[prev];
    const Vec2 b = c[i];
    if ((p[1] < a[1]) != (p[1] < b[1])) {
      const float x = (p[1] - b[1]) * (a[0] - b[0]) / (a[1] - b[1]) + b[0];
      if (p[0] < x) inside = !inside;
    }
  }
  return inside;
}

// The larger side of the bounding box; NaN coordinates are left out.
float largest_side(std::span<const Vec2> c) {
  float lo[2] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  float hi[2] = {-lo[0], -lo[1]};
  for (const Vec2& p : c) {
    for (int a = 0; a < 2; ++a) {
      if (std::isnan(p[a])) continue;
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  return std::max(hi[0] - lo[0], hi[1] - lo[1]);
}

// The GLU tessellator with its callbacks; one per face.
struct TessState {
  // The tessellator keeps raw pointers into `coords` and `ids` until the polygon ends. They are
  // deques because appending to a deque leaves its existing elements in place, where a vector
  // could move them.
  std::vector<Vec2> vertices;                 // output vertices, in first-use order
  std::deque<std::array<GLdouble, 3>> coords;  // storage the tessellator points into
  std::deque<size_t> ids;                     // vertex ids handed to the tessellator
  std::vector<uint32_t> indices;
  std::string error;
};

// `vertex` is the id pointer given to gluTessVertex or returned by `tess_combine`.
void GLAPIENTRY tess_vertex(void* vertex, void* data) {
  auto* s = static_cast<TessState*>(data);
  s->indices.push_back(static_cast<uint32_t>(*static_cast<size_t*>(vertex)));
}
// Called where edges cross or points merge: the new point becomes one more face vertex, and the
// tessellator receives a pointer to its id. This can take the vertex count above the number of
// input points.
void GLAPIENTRY tess_combine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data) {
  auto* s = static_cast<TessState*>(data);
  s->ids.push_back(s->vertices.size());
  s->vertices.push_back({static_cast<float>(coords[0]), static_cast<float>(coords[1])});
  *out = &s->ids.back();
}
void GLAPIENTRY tess_error(GLenum code, void* data) {
  auto* s = static_cast<TessState*>(data);
  // Only the first error is kept.
  if (s->error.empty()) {
    const auto* text = reinterpret_cast<const char*>(gluErrorString(code));
    s->error = text != nullptr ? text : "tessellation error " + std::to_string(code);
  }
}
// Faces are indexed with 16 bits.
constexpr size_t kMaxFaceVertices = 65535;

std::string too_many_face_vertices() {
  return std::string(kFaceTessellationError) + "too many vertices";
}

// The contour without near-duplicate neighbours (squared distance at most 1e-6, the closing
// pair included), which would give walls of no width.
Contour without_near_duplicates(const Contour& c) {
  // Each point is compared with the last one kept, not with its input neighbour, so tiny steps add
  // up: x = 0, 0.0006, 0.0012 drops the second and keeps the third. A NaN point compares as far
  // away and stays.
  Contour pts;
  for (const Vec2& p : c) {
    if (!pts.empty() && near_point(pts.back(), p)) continue;
    pts.push_back(p);
  }
  while (pts.size() > 1 && near_point(pts.back(), pts.front())) pts.pop_back();
  return pts;
}

// Registering an edge-flag callback makes the tessellator emit separate triangles only.
void GLAPIENTRY tess_edge_flag(GLboolean, void*) {}
// Nothing to record at the start or end of a primitive, since with separate triangles every three
// indices form one.
void GLAPIENTRY tess_begin(GLenum, void*) {}
void GLAPIENTRY tess_end(void*) {}

}  // namespace

// Shoelace sum, positive for counter-clockwise contours with y up: the square (0,0) (2,0) (2,2)
// (0,2) gives 4. Products are summed in double to limit cancellation between large coordinates.
float contour_signed_area(std::span<const Vec2> c) {
  if (c.size() < 3) return 0.0f;
  double sum = 0.0;
  size_t prev = c.size() - 1;
  for (size_t i = 0; i < c.size(); prev = i++) {
    sum += double(c[prev][0]) * c[i][1] - double(c[i][0]) * c[prev][1];
  }
  return static_cast<float>(sum * 0.5);
}

// Appends one flat face at height `z`. Every failure returns before the mesh is touched, so an
// error leaves it as it was.
std::expected<void, std::string> tessellate_mesh_faces(SceneMesh& mesh,
                                                       std::span<const Contour> contours,
                                                       FillRule rule, float z, bool back_face) {
  for (const Contour& c : contours) {
    for (const Vec2& p : c) {
      if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
        return std::unexpected(std::string(kFaceTessellationError) + "a coordinate is not finite");
      }
    }
  }
  // Every point of the contours becomes a face vertex: an outline with more points than a
  // face can index fails before the tessellator spends its time on it.
  size_t points = 0;
  for (const Contour& c : contours) points += c.size() >= 3 ? c.size() : 0;
  if (points > kMaxFaceVertices) return std::unexpected(too_many_face_vertices());
  TessState state;
  GLUtesselator* tess = gluNewTess();
  if (tess == nullptr) return std::unexpected(std::string(kFaceTessellationError) + "out of memory");
  using Callback = void(GLAPIENTRY*)();
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(&tess_begin));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<Callback>(&tess_end));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&tess_vertex));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(&tess_combine));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(&tess_error));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(&tess_edge_flag));
  gluTessProperty(tess, GLU_TESS_WINDING_RULE,
                  rule == FillRule::even_odd ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO);
  // With the normal fixed at +z the tessellator need not estimate a plane, and its triangles come
  // out counter-clockwise seen from +z.
  gluTessNormal(tess, 0.0, 0.0, 1.0);
  gluTessBeginPolygon(tess, &state);
  for (const Contour& c : contours) {
    if (c.size() < 3) continue;
    gluTessBeginContour(tess);
    for (const Vec2& p : c) {
      state.ids.push_back(state.vertices.size());
      state.vertices.push_back(p);
      state.coords.push_back({p[0], p[1], 0.0});
      gluTessVertex(tess, state.coords.back().data(), &state.ids.back());
    }
    gluTessEndContour(tess);
  }
  // Output and errors can arrive as late as this call, so `state` must outlive it. The error is
  // examined only after the tessellator is deleted, so no path leaks it.
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  if (!state.error.empty()) {
    return std::unexpected(std::string(kFaceTessellationError) + state.error);
  }
  // Checked again because crossings may have added vertices since the first count.
  if (state.vertices.size() > kMaxFaceVertices) return std::unexpected(too_many_face_vertices());
  const uint64_t base = mesh.positions.size();
  const Vec3 normal{0.0f, 0.0f, back_face ? -1.0f : 1.0f};
  for (const Vec2& v : state.vertices) {
    mesh.positions.push_back({v[0], v[1], z});
    mesh.normals.push_back(normal);
  }
  for (size_t i = 0; i + 2 < state.indices.size(); i += 3) {
    const uint64_t a = base + state.indices[i];
    const uint64_t b = base + state.indices[i + 1];
    const uint64_t c = base + state.indices[i + 2];
    // Swapping two corners turns the triangle to face -z, in agreement with `normal`.
    mesh.triangles.push_back(back_face ? Triangle{a, c, b} : Triangle{a, b, c});
  }
  return {};
}

std::vector<OutlineContour> classify_outline_contours(std::span<const Contour> contours,
                                                      FillRule rule) {
  std::vector<Contour> cleaned;
  cleaned.reserve(contours.size());
  for (const Contour& c : contours) cleaned.push_back(without_near_duplicates(c));
  // Points into `cleaned`, which must not change from here on.
  std::vector<const Contour*> kept;
  for (const Contour& c : cleaned) {
    if (c.size() > 2) kept.push_back(&c);
  }
  std::vector<OutlineContour> out;
  out.reserve(kept.size());
  for (size_t v = 0; v < kept.size(); ++v) {
    const Contour& own = *kept[v];
    Vec2 ref{0.0f, 0.0f};
    // The average of the points stands for the whole contour in the containment tests below.
    for (const Vec2& p : own) ref = {ref[0] + p[0], ref[1] + p[1]};
    ref = {ref[0] / own.size(), ref[1] / own.size()};
    size_t containers = 0;
    const Contour* smallest = nullptr;
    float smallest_area = 0.0f;
    const float own_area = std::fabs(contour_signed_area(own));
    for (size_t x = 0; x < kept.size(); ++x) {
      if (x == v || !point_in_contour(ref, *kept[x])) continue;
      const float area = std::fabs(contour_signed_area(*kept[x]));
      // The average point of a ring-shaped outline ("O") lies inside its own hole; a contour
      // is never held by a smaller one.
      if (area <= own_area) continue;
      // The smallest contour around this one is its direct parent, which the nonzero rule compares
      // against.
      if (smallest == nullptr || area < smallest_area) {
        smallest = kept[x];
        smallest_area = area;
      }
      ++containers;
    }
    bool hole = false;
    if (containers > 0) {
      if (rule == FillRule::even_odd) {
        // Nesting alternates: an outer shape has 0 containers and is solid, its hole has 1, an
        // island inside that hole has 2 and is solid again.
        hole = containers % 2 == 1;
      } else {
        // Under the nonzero rule a contour is a hole when it winds against its parent; one wound
        // the same way stays solid. Areas near zero have no dependable sign and never make a hole.
        const float a = contour_signed_area(own);
        const float b = contour_signed_area(*smallest);
        hole = std::fabs(a) > 1e-4f && std::fabs(b) > 1e-4f && ((a > 0) != (b > 0));
      }
    }
    out.push_back({own, hole});
  }
  return out;
}

// Moves each contour by `d` into the material: solids shrink and holes grow. A `d` of at most
// 1e-4, or NaN, returns plain copies.
std::vector<OutlineContour> offset_contours(std::span<const OutlineContour> contours,
                                            float d) {
  std::vector<OutlineContour> out(contours.begin(), contours.end());
  if (!(d > 1e-4f)) return out;
  for (OutlineContour& oc : out) {
    const Contour& src = oc.points;
    if (src.size() <= 2) continue;
    // Turning an edge direction left points inwards on a counter-clockwise contour; `sa` corrects
    // this for clockwise ones, and `sh` reverses it for holes.
    const float sa = contour_signed_area(src) < 0.0f ? -1.0f : 1.0f;
    const float sh = oc.hole ? -1.0f : 1.0f;
    Contour moved(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
      const Vec2 e = src[i];
      const Vec2 p = src[(i + src.size() - 1) % src.size()];
      const Vec2 n = src[(i + 1) % src.size()];
      const Vec2 f = normalize2(sub2(e, p));
      const Vec2 g = normalize2(sub2(n, e));
      // A neighbour on the same spot gives no edge direction, so the point stays put. It is not
      // removed, since the point count must hold.
      if (len2(f) <= 1e-4f || len2(g) <= 1e-4f) {
        moved[i] = e;
        continue;
      }
      const Vec2 kf{-f[1] * sa * sh, f[0] * sa * sh};
      const Vec2 kg{-g[1] * sa * sh, g[0] * sa * sh};
      const Vec2 plain{e[0] + d * kf[0], e[1] + d * kf[1]};
      Vec2 m;
      // The sine of the turn between the two edges. For a counter-clockwise square corner at (0,0)
      // with d = 0.1 it is 1, the shifted edges pass through (0.1,0) and (0,0.1), s is -0.1 and
      // the corner moves to (0.1,0.1).
      const float cr = f[0] * g[1] - f[1] * g[0];
      if (std::fabs(cr) > 1e-4f) {
        // Lines a + s f and b + t g; solve a + s f = b + t g for s.
        const Vec2 a = plain;
        const Vec2 b{e[0] + d * kg[0], e[1] + d * kg[1]};
        const Vec2 ab = sub2(b, a);
        const float s = (ab[0] * g[1] - ab[1] * g[0]) / cr;
        m = {a[0] + s * f[0], a[1] + s * f[1]};
      } else {
        // Nearly parallel edges have no usable crossing, so the point moves along the averaged
        // normal. When the outline doubles back the normals cancel and the first edge's normal is
        // used.
        const Vec2 sum{kf[0] + kg[0], kf[1] + kg[1]};
        const float l = len2(sum);
        m = l <= 1e-4f ? plain : Vec2{e[0] + d * sum[0] / l, e[1] + d * sum[1] / l};
      }
      if (std::isfinite(m[0]) && std::isfinite(m[1])) {
        const Vec2 dm = sub2(m, e);
        const float dist = len2(dm);
        // The crossing runs far away as a corner sharpens, so the move is capped at four times
        // `d`. The cap takes effect below an angle of about 29 degrees.
        if (dist > 4.0f * d && dist > 1e-4f) {
          m = {e[0] + dm[0] * 4.0f * d / dist, e[1] + dm[1] * 4.0f * d / dist};
        }
      } else {
        m = plain;
      }
      moved[i] = m;
    }
    oc.points = std::move(moved);
  }
  return out;
}

namespace {

// `c` and `s` weight the sideways and z parts of the wall normal at this height.
struct BevelRing {
  float z, inset, c, s;
};

// The hole flags can be dropped because the tessellator works out holes from the fill rule.
std::vector<Contour> points_of(const std::vector<OutlineContour>& cs) {
  std::vector<Contour> out;
  out.reserve(cs.size());
  for (const OutlineContour& c : cs) out.push_back(c.points);
  return out;
}

// The sideways part points to the right of the edge from `a` to `b`, which is outwards when solids
// run counter-clockwise and holes clockwise.
Vec3 wall_normal(Vec2 a, Vec2 b, float c, float s) {
  const Vec2 e = normalize2(sub2(b, a));
  return normalize_or_zero({e[1] * c, -e[0] * c, s});
}

}  // namespace

std::expected<void, std::string> extrude_outline_contours(SceneMesh& mesh,
                                                          std::span<const Contour> contours,
                                                          float depth, float bevel_size,
                                                          uint32_t bevel_segments, FillRule rule) {
  // Each face holds every kept point, so an outline that no face can index is refused before
  // the hole test, whose work grows with the number of contours times their points. An
  // outline with a coordinate that is not finite keeps the tessellator's own error.
  size_t points = 0;
  bool finite = true;
  for (const Contour& c : contours) {
    const Contour kept = without_near_duplicates(c);
    if (kept.size() <= 2) continue;
    points += kept.size();
    for (const Vec2& p : kept) finite = finite && std::isfinite(p[0]) && std::isfinite(p[1]);
  }
  if (finite && points > kMaxFaceVertices) return std::unexpected(too_many_face_vertices());
  const std::vector<OutlineContour> outlines = classify_outline_contours(contours, rule);
  if (outlines.empty()) return {};
  float smallest_side = std::numeric_limits<float>::infinity();
  for (const OutlineContour& c : outlines) smallest_side = std::min(smallest_side, largest_side(c.points));
  float b = std::max(bevel_size, 0.0f);
  // The bevel is held to 0.45 of the depth, so the front and back bevels cannot meet, and to 0.2
  // of the smallest contour's larger side. Depth 1, size 0.6 and side 2 give min(0.6, 0.45, 0.4) =
  // 0.4.
  b = std::min({b, 0.45f * depth, 0.2f * smallest_side});
  // At least one segment, as the ring angles divide by `k`.
  const uint32_t k = std::max(bevel_segments, 1u);
  const bool bevel = b > 1e-4f;
  if (!bevel) b = 0.0f;

  // The caps take the full inset, matching the first and last rings, so caps and walls meet.
  const std::vector<Contour> caps = points_of(offset_contours(outlines, b));
  const float h = depth / 2.0f;
  if (auto r = tessellate_mesh_faces(mesh, caps, rule, h, false); !r) return r;
  if (auto r = tessellate_mesh_faces(mesh, caps, rule, -h, true); !r) return r;

  std::vector<BevelRing> rings;
  if (!bevel) {
    rings = {{-h, 0.0f, 1.0f, 0.0f}, {h, 0.0f, 1.0f, 0.0f}};
  } else {
    // A quarter circle from the back cap to the wall: with b = 0.2 and h = 0.5 it runs from z
    // -0.5, inset 0.2, to z -0.3, inset 0, while the normal turns from -z to sideways.
    for (uint32_t q = 0; q <= k; ++q) {
      const float a = (1.0f - float(q) / float(k)) * kPi / 2.0f;
      rings.push_back({b * (1.0f - std::sin(a)) - h, b * (1.0f - std::cos(a)), std::cos(a),
                       -std::sin(a)});
    }
    // Adds the straight wall's upper edge. If the wall has practically no height, the last ring
    // above serves as that edge, which is why the next loop starts at 1.
    if (h - b > b - h + 1e-4f) rings.push_back({h - b, 0.0f, 1.0f, 0.0f});
    for (uint32_t i = 1; i <= k; ++i) {
      const float a = float(i) / float(k) * kPi / 2.0f;
      rings.push_back({b * std::sin(a) + h - b, b * (1.0f - std::cos(a)), std::cos(a), std::sin(a)});
    }
  }

  std::vector<OutlineContour> lower = offset_contours(outlines, rings[0].inset);
  for (size_t r = 0; r + 1 < rings.size(); ++r) {
    const BevelRing& lo = rings[r];
    const BevelRing& up = rings[r + 1];
    // Offset from the original outlines, not from the previous ring, so rounding does not build
    // up.
    std::vector<OutlineContour> upper = offset_contours(outlines, up.inset);
    for (size_t ci = 0; ci < outlines.size(); ++ci) {
      Contour a = lower[ci].points;
      Contour bb = upper[ci].points;
      const float area = contour_signed_area(a);
      // True when a solid runs clockwise or a hole counter-clockwise. Both rings are reversed
      // together, so point `w` of one still belongs to point `w` of the other.
      if (std::fabs(area) > 1e-4f && (area > 0.0f) == outlines[ci].hole) {
        std::reverse(a.begin(), a.end());
        std::reverse(bb.begin(), bb.end());
      }
      const size_t count = std::min(a.size(), bb.size());
      if (count < 2) continue;
      for (size_t w = 0; w < count; ++w) {
        const size_t w2 = (w + 1) % count;
        const Vec3 nl = wall_normal(a[w], a[w2], lo.c, lo.s);
        const Vec3 nu = wall_normal(bb[w], bb[w2], up.c, up.s);
        // Each quad has its own four vertices, which keeps the edges between neighbouring walls
        // sharp, while the two ring normals shade the bevel smoothly along z.
        const uint64_t base = mesh.positions.size();
        mesh.positions.push_back({a[w][0], a[w][1], lo.z});
        mesh.positions.push_back({a[w2][0], a[w2][1], lo.z});
        mesh.positions.push_back({bb[w2][0], bb[w2][1], up.z});
        mesh.positions.push_back({bb[w][0], bb[w][1], up.z});
        mesh.normals.insert(mesh.normals.end(), {nl, nl, nu, nu});
        mesh.triangles.push_back({base, base + 1, base + 2});
        mesh.triangles.push_back({base, base + 2, base + 3});
      }
    }
    lower = std::move(upper);
  }
  return {};
}

// A lone contour has no container and so is always solid; its bevel has three segments. The result
// is not passed on: a polygon with a coordinate that is not finite simply adds nothing.
void extrude_polygon(SceneMesh& mesh, std::span<const Vec2> points, float depth, float bevel) {
  const Contour contour(points.begin(), points.end());
  (void)extrude_outline_contours(mesh, std::span<const Contour>(&contour, 1), depth, bevel, 3,
                                 FillRule::even_odd);
}

}  // namespace quorvane::effects::scene3d
