/*
 * Converts the shapes of an SVG document into one extruded mesh. build_svg_item_mesh takes the
 * size from the image parser, reads the elements again with libxml2, and lets walk descend them
 * with an accumulated transform and an inherited Style. Each shape is traced by trace_shape into a
 * PathFlattener: fills are transformed while tracing and taken as contours, strokes are traced in
 * their own space, widened and then transformed. Both are appended to the same mesh, the fill
 * before the stroke. The first error ends the walk and discards the mesh, so overflow is checked
 * before an outline is used.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>

#include "effects/scene3d/mesh/mesh_math.h"
#include "effects/scene3d/mesh/outline_extrusion.h"
#include "effects/scene3d/mesh/svg_stroke.h"
#include "effects/scene3d/mesh/text_mesh.h"
#include "image/svg_document.h"

namespace quorvane::effects::scene3d {

namespace {

using Err = std::unexpected<std::string>;
constexpr float kPi = std::numbers::pi_v<float>;

// (sx, ky, kx, sy, tx, ty): (x, y) -> (sx x + kx y + tx, ky x + sy y + ty).
using Affine = std::array<float, 6>;
constexpr Affine kIdentityAffine{1, 0, 0, 1, 0, 0};

Affine compose(const Affine& a, const Affine& b) {  // a after b
  return {a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1], a[0] * b[2] + a[2] * b[3],
          a[1] * b[2] + a[3] * b[3], a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5]};
}
Vec2 apply(const Affine& m, Vec2 p) { return {m[0] * p[0] + m[2] * p[1] + m[4], m[1] * p[0] + m[3] * p[1] + m[5]}; }

// Reads numbers out of path data and attribute lists (commas and white space separate them).
struct NumberReader {
  // A view, not a copy: the text must outlive the reader, which is why callers keep attribute
  // values in a local string.
  std::string_view s;
  size_t i = 0;
  void skip() {
    while (i < s.size() && (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == ',')) ++i;
  }
  // Stops where the next number can begin without a separator: "10-5" gives 10 and -5, "1.5.5"
  // gives 1.5 and 0.5. On failure the position returns to the first character that is not a
  // separator, so the caller can see what stopped it.
  std::optional<float> number() {
    skip();
    const size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool digits = false, dot = false;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || (s[i] == '.' && !dot))) {
      if (s[i] == '.') dot = true; else digits = true;
      ++i;
    }
    if (!digits) {
      i = start;
      return std::nullopt;
    }
    // An exponent is consumed only when a digit follows, so "2em" reads as 2 and leaves "em".
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        i = j;
      }
    }
    return parse_decimal_f32(s.substr(start, i - start));
  }
  // Takes a single character, because number() would read the run "0110" as 110 instead of the
  // flags 0 and 1 followed by the coordinate 10.
  std::optional<float> flag() {  // arc flags may be written without separators
    skip();
    if (i < s.size() && (s[i] == '0' || s[i] == '1')) return float(s[i++] - '0');
    return std::nullopt;
  }
};

// Multiplies the listed functions from left to right, so the last one acts on a point first:
// "translate(10,0) scale(2)" takes (1, 0) to (2, 0) and then to (12, 0). A function with an
// unknown name or unsuitable arguments counts as identity; broken brackets end the list and keep
// what was read before them.
Affine parse_transform(std::string_view text) {
  Affine m = kIdentityAffine;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    const size_t name_start = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    const std::string_view name = text.substr(name_start, i - name_start);
    const size_t open = text.find('(', i), close = text.find(')', i);
    if (name.empty() || open == std::string_view::npos || close == std::string_view::npos || close < open) break;
    NumberReader r{text.substr(open + 1, close - open - 1)};
    std::vector<float> v;
    while (auto n = r.number()) v.push_back(*n);
    i = close + 1;
    Affine t = kIdentityAffine;
    if (name == "matrix" && v.size() == 6) {
      t = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (name == "translate" && !v.empty()) {
      t = {1, 0, 0, 1, v[0], v.size() > 1 ? v[1] : 0};
    } else if (name == "scale" && !v.empty()) {
      // A single factor scales both axes.
      t = {v[0], 0, 0, v.size() > 1 ? v[1] : v[0], 0, 0};
    } else if (name == "rotate" && !v.empty()) {
      const float a = v[0] * kPi / 180, c = std::cos(a), s = std::sin(a);
      t = {c, s, -s, c, 0, 0};
      // With a centre given, the point is moved so that the centre lies at the origin, turned, and
      // moved back.
      if (v.size() == 3) t = compose({1, 0, 0, 1, v[1], v[2]}, compose(t, {1, 0, 0, 1, -v[1], -v[2]}));
    } else if (name == "skewX" && !v.empty()) {
      t = {1, 0, std::tan(v[0] * kPi / 180), 1, 0, 0};
    } else if (name == "skewY" && !v.empty()) {
      t = {1, std::tan(v[0] * kPi / 180), 0, 1, 0, 0};
    }
    m = compose(m, t);
  }
  return m;
}

// More points than any face can index many times over: flattening stops there. Curves with
// coordinates far beyond the document's size subdivide to the depth limit, 65,536 points a
// curve, so a small file could otherwise ask for gigabytes before the extrusion refuses it.
constexpr size_t kSvgFlattenPointLimit = size_t{1} << 20;
// The vertices of one SVG mesh: as many as a 256 MiB vertex buffer holds (64 bytes each). A
// single curve far out in a small document extrudes into half a million vertices, so a few
// kilobytes of such paths would otherwise fill the memory.
constexpr size_t kSvgMeshVertexLimit = size_t{1} << 22;

// Serves both limits: the points of one flattened outline and the vertices of the whole mesh.
std::string too_many_outline_points() {
  return std::string(kFaceTessellationError) + "too many vertices";
}

// The polylines of one path, curves flattened within `tolerance`: as closed contours in mesh
// space (y up) for fills, and with their closed flags for strokes (`flip_y` off keeps the
// path's own space, where strokes are widened before the transform). A path that flattens to
// more than `kSvgFlattenPointLimit` points stops there and reports `overflowed`.
class PathFlattener {
public:
  // Points are mapped before they are flattened, so the tolerance is measured in the space after
  // the transform.
  PathFlattener(const Affine& m, float tolerance, bool flip_y = true) : m_(m), tol_(tolerance), flip_(flip_y) {}
  void move(Vec2 p) {
    // Ends the previous subpath as an open one before start_ is overwritten.
    finish(false);
    start_ = map(p);
    if (overflowed()) return;
    current_.push_back(start_);
    ++points_;
  }
  void line(Vec2 p) { append(map(p)); }
  // An affine map of a Bezier curve is the curve of its mapped control points, so mapping four
  // points is enough.
  void cubic(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3) { flatten_cubic(map(p0), map(c1), map(c2), map(p3)); }
  void close() {
    // Marks even a bare move followed by a close as drawn, so it leaves a one-point closed
    // polyline for the stroke.
    drawn_ = true;
    finish(true);
  }
  // Moves the contours out, so it is meant to be called once, after tracing. An open subpath is
  // flushed here as well; for a fill it counts as closed.
  std::vector<Contour> take() {
    finish(false);
    return std::move(done_);
  }
  std::vector<StrokePolyline> take_polylines() {
    finish(false);
    return std::move(lines_);
  }
  // Once true it stays true and further points are dropped, so the outline is incomplete and
  // callers must turn it into an error.
  bool overflowed() const { return points_ > kSvgFlattenPointLimit; }

private:
  Vec2 map(Vec2 p) const {
    const Vec2 q = apply(m_, p);
    return {q[0], flip_ ? -q[1] : q[1]};
  }
  static float d2(Vec2 a, Vec2 b) { return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]); }
  void append(Vec2 q) {
    if (overflowed()) return;
    // Drawing on after a close starts again at the subpath's start point.
    if (current_.empty() && has_start_) {
      current_.push_back(start_);
      ++points_;
    }
    // Points within 0.001 of the last one are dropped, since the distance is compared squared.
    // drawn_ is still set below, so a line of zero length leaves a one-point polyline for the
    // stroke.
    if (current_.empty() || d2(current_.back(), q) > 1e-6f) {
      current_.push_back(q);
      ++points_;
    }
    drawn_ = true;
  }
  void finish(bool closed) {
    // The stroke's copy is made first, because the steps below trim the contour and move it away.
    if (drawn_ && !current_.empty()) lines_.push_back({current_, closed});
    drawn_ = false;
    // Only after a close may drawing go on without a move; append then starts again from start_.
    has_start_ = closed;
    // Contours are closed implicitly, so an end point that repeats the first would add an edge of
    // zero length.
    if (current_.size() >= 2 && d2(current_.back(), current_.front()) <= 1e-6f) current_.pop_back();
    // Fewer than three points enclose no area; such subpaths remain in lines_ alone.
    if (current_.size() > 2) done_.push_back(std::move(current_));
    current_.clear();
  }
  // Measures the distance from a control point to the chord as a segment, not as an endless line,
  // so a control point beyond an end counts as far away. When both control points lie within the
  // tolerance, the whole curve does too, as it stays inside their convex hull. If the ends
  // coincide, the distance to that one point decides, which keeps loops from passing as flat.
  bool flat(Vec2 p0, Vec2 c, Vec2 p3) const {
    const Vec2 chord{p3[0] - p0[0], p3[1] - p0[1]};
    const float len2 = chord[0] * chord[0] + chord[1] * chord[1];
    Vec2 near = p0;
    if (len2 > 0) {
      const float t = std::clamp(((c[0] - p0[0]) * chord[0] + (c[1] - p0[1]) * chord[1]) / len2, 0.0f, 1.0f);
      near = {p0[0] + t * chord[0], p0[1] + t * chord[1]};
    }
    return d2(c, near) <= tol_ * tol_;
  }
  // Halves the curve by de Casteljau's construction until each piece is flat, using a stack of its
  // own instead of recursion. Only end points are appended; the start is expected to be the last
  // point already there.
  void flatten_cubic(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3) {
    struct Piece {
      Vec2 a, b, c, d;
      int depth;
    };
    std::vector<Piece> stack{{p0, c1, c2, p3, 0}};
    auto mid = [](Vec2 x, Vec2 y) { return Vec2{(x[0] + y[0]) / 2, (x[1] + y[1]) / 2}; };
    while (!stack.empty() && !overflowed()) {
      const Piece p = stack.back();
      stack.pop_back();
      // Sixteen halvings bound a curve to 65,536 pieces, even where the flatness test is never
      // met.
      if (p.depth >= 16 || (flat(p.a, p.b, p.d) && flat(p.a, p.c, p.d))) {
        append(p.d);
        continue;
      }
      const Vec2 ab = mid(p.a, p.b), bc = mid(p.b, p.c), cd = mid(p.c, p.d);
      const Vec2 abc = mid(ab, bc), bcd = mid(bc, cd), m = mid(abc, bcd);
      stack.push_back({m, bcd, cd, p.d, p.depth + 1});  // second half, processed last
      stack.push_back({p.a, ab, abc, m, p.depth + 1});
    }
  }
  Affine m_;
  float tol_;
  bool flip_;
  // Counts across all subpaths and is not reset by finish, so the limit holds for the path as a
  // whole.
  size_t points_ = 0;
  Vec2 start_{0, 0};
  bool has_start_ = false;
  // Tells a lone move, which draws nothing, from a segment whose points were dropped as too close.
  bool drawn_ = false;
  Contour current_;
  // Contours for fills, with at least three points; lines_ below also keeps shorter and open
  // subpaths for strokes.
  std::vector<Contour> done_;
  std::vector<StrokePolyline> lines_;
};

// An elliptical arc as cubic pieces (endpoint parameterisation of SVG).
void arc_to(PathFlattener& f, Vec2 p0, float rx, float ry, float angle, bool large, bool sweep, Vec2 p1) {
  // An ellipse without extent, or an arc that ends where it starts, has no defined centre and is
  // drawn as a straight line.
  if (rx == 0 || ry == 0 || (p0[0] == p1[0] && p0[1] == p1[1])) {
    f.line(p1);
    return;
  }
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  const float phi = angle * kPi / 180, cp = std::cos(phi), sp = std::sin(phi);
  const float dx = (p0[0] - p1[0]) / 2, dy = (p0[1] - p1[1]) / 2;
  // Half the vector between the end points, turned into the axes of the ellipse, where the centre
  // is easy to solve for.
  const float x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
  // Above 1, the radii are too small to reach both ends and grow until they just do. From (0, 0)
  // to (10, 0) with radii of 3, x1 is -5, lambda is 25/9 and both radii become 5.
  const float lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const float num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const float den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // After the radii have grown, num should be 0 but rounding can leave it slightly negative, so it
  // is clamped before the square root.
  float k = den > 0 ? std::sqrt(std::max(num / den, 0.0f)) : 0;
  // Two ellipses pass through both points; the sign picks the centre that matches the two flags.
  if (large == sweep) k = -k;
  const float cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
  const float cx = cp * cx1 - sp * cy1 + (p0[0] + p1[0]) / 2, cy = sp * cx1 + cp * cy1 + (p0[1] + p1[1]) / 2;
  auto angle_of = [](float ux, float uy, float vx, float vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const float t0 = angle_of(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  float dt = angle_of((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // Overflowing radii or coordinates give angles that are not finite, which cannot be cut into a
  // number of pieces.
  if (!std::isfinite(t0) || !std::isfinite(dt)) {
    f.line(p1);
    return;
  }
  // atan2 returns the shorter turn, so a full turn is added or removed when it runs against the
  // sweep flag: with sweep set, -90 degrees becomes 270.
  if (!sweep && dt > 0) dt -= 2 * kPi;
  if (sweep && dt < 0) dt += 2 * kPi;
  // No piece spans much more than a quarter turn, where a cubic still follows an ellipse closely;
  // 270 degrees takes three.
  const int pieces = std::max(1, int(std::ceil(std::fabs(dt) / (kPi / 2))));
  const float step = dt / float(pieces);
  // The length of the control arms relative to the derivative; for a quarter turn it is 4/3 x
  // tan(22.5 degrees), about 0.552.
  const float alpha = 4.0f / 3.0f * std::tan(step / 4);
  auto point = [&](float t) {
    return Vec2{cx + rx * std::cos(t) * cp - ry * std::sin(t) * sp, cy + rx * std::cos(t) * sp + ry * std::sin(t) * cp};
  };
  auto deriv = [&](float t) {
    return Vec2{-rx * std::sin(t) * cp - ry * std::cos(t) * sp, -rx * std::sin(t) * sp + ry * std::cos(t) * cp};
  };
  Vec2 from = p0;
  for (int i = 0; i < pieces; ++i) {
    const float a = t0 + step * float(i), b = a + step;
    const Vec2 da = deriv(a), db = deriv(b);
    // The last piece ends on the given point itself, so rounding leaves no gap before the next
    // segment.
    const Vec2 to = i + 1 == pieces ? p1 : point(b);
    f.cubic(from, {from[0] + alpha * da[0], from[1] + alpha * da[1]}, {to[0] - alpha * db[0], to[1] - alpha * db[1]}, to);
    from = to;
  }
}

// Interprets path data and sends it to f in path coordinates; the flattener applies the transform.
// A malformed or unknown command ends the reading, and what was drawn before it is kept.
void flatten_path_data(PathFlattener& f, std::string_view d) {
  NumberReader r{d};
  Vec2 cur{0, 0}, start{0, 0}, last_control{0, 0};
  char cmd = 0, prev = 0;
  while (true) {
    r.skip();
    if (r.i >= d.size()) break;
    const char c = d[r.i];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      cmd = c;
      ++r.i;
    } else if (cmd == 0) {
      // Numbers before the first command letter have no meaning, so nothing is drawn.
      break;
    } else if (cmd == 'M') {
      // Further pairs after a move are lines: "M0 0 10 0" moves to (0, 0) and draws to (10, 0).
      // Other commands simply repeat with their letter unchanged.
      cmd = 'L';
    } else if (cmd == 'm') {
      cmd = 'l';
    }
    const bool rel = std::islower(static_cast<unsigned char>(cmd));
    const char up = char(std::toupper(static_cast<unsigned char>(cmd)));
    // Reads a coordinate pair, added to base for a lower-case command. Callers pass the current
    // point for control points too, so cur must not change until the whole segment has been read.
    auto pt = [&](Vec2 base) -> std::optional<Vec2> {
      auto x = r.number();
      auto y = x ? r.number() : std::nullopt;
      if (!y) return std::nullopt;
      return rel ? Vec2{base[0] + *x, base[1] + *y} : Vec2{*x, *y};
    };
    if (up == 'Z') {
      f.close();
      cur = start;
      prev = 'Z';
      // A command letter must follow; numbers after Z end the data.
      r.skip();
      // Z consumes no numbers, so repeating it in front of a digit would never advance.
      if (r.i < d.size() && !std::isalpha(static_cast<unsigned char>(d[r.i]))) break;
      continue;
    }
    bool ok = true;
    if (up == 'M') {
      auto p = pt(cur);
      if (!(ok = p.has_value())) break;
      f.move(*p);
      cur = start = *p;
    } else if (up == 'L') {
      auto p = pt(cur);
      if (!(ok = p.has_value())) break;
      f.line(*p);
      cur = *p;
    } else if (up == 'H' || up == 'V') {
      auto v = r.number();
      if (!(ok = v.has_value())) break;
      if (up == 'H') cur[0] = rel ? cur[0] + *v : *v; else cur[1] = rel ? cur[1] + *v : *v;
      f.line(cur);
    } else if (up == 'C' || up == 'S') {
      Vec2 c1;
      if (up == 'C') {
        auto p = pt(cur);
        if (!(ok = p.has_value())) break;
        c1 = *p;
      } else {
        const bool smooth = prev == 'C' || prev == 'S';
        // Reflects the previous second control point about the current point: with cur (10, 0) and
        // last_control (8, 3) the new one is (12, -3). After any other command there is nothing to
        // reflect, and cur itself is used.
        c1 = smooth ? Vec2{2 * cur[0] - last_control[0], 2 * cur[1] - last_control[1]} : cur;
      }
      auto c2 = pt(cur);
      auto p = c2 ? pt(cur) : std::nullopt;
      if (!(ok = p.has_value())) break;
      f.cubic(cur, c1, *c2, *p);
      last_control = *c2;
      cur = *p;
    } else if (up == 'Q' || up == 'T') {
      Vec2 q;
      if (up == 'Q') {
        auto p = pt(cur);
        if (!(ok = p.has_value())) break;
        q = *p;
      } else {
        const bool smooth = prev == 'Q' || prev == 'T';
        q = smooth ? Vec2{2 * cur[0] - last_control[0], 2 * cur[1] - last_control[1]} : cur;
      }
      auto p = pt(cur);
      if (!(ok = p.has_value())) break;
      // Raises the quadratic to an equal cubic by going two thirds of the way from each end to its
      // control point: (0, 0), (3, 3), (6, 0) gives the controls (2, 2) and (4, 2).
      const Vec2 c1{cur[0] + 2.0f / 3 * (q[0] - cur[0]), cur[1] + 2.0f / 3 * (q[1] - cur[1])};
      const Vec2 c2{(*p)[0] + 2.0f / 3 * (q[0] - (*p)[0]), (*p)[1] + 2.0f / 3 * (q[1] - (*p)[1])};
      f.cubic(cur, c1, c2, *p);
      // Keeps the quadratic control point, not the cubic ones, because a following T reflects that
      // one.
      last_control = q;
      cur = *p;
    } else if (up == 'A') {
      auto rx = r.number();
      // Each value is read only if the one before it succeeded, so a short argument list shows up
      // as a missing end point.
      auto ry = rx ? r.number() : std::nullopt;
      auto angle = ry ? r.number() : std::nullopt;
      auto large = angle ? r.flag() : std::nullopt;
      auto sweep = large ? r.flag() : std::nullopt;
      auto p = sweep ? pt(cur) : std::nullopt;
      if (!(ok = p.has_value())) break;
      arc_to(f, cur, *rx, *ry, *angle, *large != 0, *sweep != 0, *p);
      cur = *p;
    } else {
      break;  // an unknown command ends the data, as an SVG renderer does
    }
    // Stored in upper case, so the smooth commands treat relative and absolute predecessors alike.
    prev = up;
    if (!ok) break;
  }
}

// Copies the value, because libxml2 allocates it and it has to be released with xmlFree. A missing
// attribute and an empty one both give an empty string.
std::string attr(xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (v == nullptr) return {};
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

// The properties that children inherit, starting from SVG's initial values except that colours are
// reduced to whether anything is painted. It is passed by value, so changes made by one element do
// not reach its siblings.
struct Style {
  bool fill = true;
  bool even_odd = false;
  bool visible = true;
  bool stroke = false;
  float stroke_width = 1.0f;
  StrokeJoin join = StrokeJoin::miter;
  StrokeCap cap = StrokeCap::butt;
  float miter_limit = 4.0f;
  std::vector<float> dashes;  // empty: solid
  float dash_offset = 0.0f;
};

// Text after the number is ignored, so "2px" gives 2.
std::optional<float> style_number(std::string_view text) {
  const std::string t(text);
  NumberReader r{t};
  return r.number();
}

// A dash list ("none", or lengths separated by commas or white space); a list that cannot
// be read, or one that SVG rejects (a negative length, a zero sum), leaves the stroke solid.
std::vector<float> read_dash_list(std::string_view text) {
  const std::string t(text);
  NumberReader r{t};
  std::vector<float> out;
  while (auto v = r.number()) out.push_back(*v);
  r.skip();
  // The list has to be readable to its end: "5 3px" stops at "px" and counts as unreadable, as
  // does "none".
  if (r.i < t.size()) return {};
  return normalise_dash_pattern(out).value_or(std::vector<float>{});
}

// Presentation attributes and the style attribute's declarations of the same names.
void read_style(xmlNode* n, Style& s, bool& displayed) {
  auto apply_one = [&](std::string_view key, std::string_view value) {
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
    if (key == "fill") s.fill = value != "none";
    if (key == "fill-rule") s.even_odd = value == "evenodd";
    if (key == "visibility") s.visible = value != "hidden" && value != "collapse";
    if (key == "display" && value == "none") displayed = false;
    if (key == "stroke") s.stroke = value != "none" && !value.empty();
    if (key == "stroke-width") {
      if (auto w = style_number(value); w && *w >= 0) s.stroke_width = *w;
    }
    if (key == "stroke-linejoin") {
      if (value == "round") s.join = StrokeJoin::round;
      if (value == "bevel") s.join = StrokeJoin::bevel;
      if (value == "miter" || value == "miter-clip" || value == "arcs") s.join = StrokeJoin::miter;
    }
    if (key == "stroke-linecap") {
      if (value == "butt") s.cap = StrokeCap::butt;
      if (value == "round") s.cap = StrokeCap::round;
      if (value == "square") s.cap = StrokeCap::square;
    }
    if (key == "stroke-miterlimit") {
      if (auto m = style_number(value); m && *m >= 1) s.miter_limit = *m;
    }
    if (key == "stroke-dasharray") s.dashes = read_dash_list(value);
    if (key == "stroke-dashoffset") {
      if (auto o = style_number(value)) s.dash_offset = *o;
    }
  };
  for (const char* key : {"fill", "fill-rule", "visibility", "display", "stroke", "stroke-width", "stroke-linejoin",
                          "stroke-linecap", "stroke-miterlimit", "stroke-dasharray", "stroke-dashoffset"}) {
    const std::string v = attr(n, key);
    // An empty attribute is treated as absent, which keeps the inherited value.
    if (!v.empty()) apply_one(key, v);
  }
  const std::string style = attr(n, "style");
  size_t i = 0;
  while (i < style.size()) {
    // Without a closing semicolon the last declaration runs to the end of the text.
    const size_t semi = std::min(style.find(';', i), style.size());
    const std::string_view decl = std::string_view(style).substr(i, semi - i);
    const size_t colon = decl.find(':');
    if (colon != std::string_view::npos) {
      std::string_view key = decl.substr(0, colon);
      while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.remove_prefix(1);
      while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
      apply_one(key, decl.substr(colon + 1));
    }
    i = semi + 1;
  }
}

float num_attr(xmlNode* n, const char* name, float fallback = 0) {
  const std::string v = attr(n, name);
  NumberReader r{v};
  return r.number().value_or(fallback);
}

// Lengths in document units, already scaled by the document's size.
struct SvgExtrusion {
  float depth, bevel, tolerance;
  uint32_t segments;
};

// Traces the outline of one shape element into `f`; false for elements that are not shapes.
bool trace_shape(xmlNode* n, std::string_view name, PathFlattener& f) {
  if (name == "path") {
    flatten_path_data(f, attr(n, "d"));
  } else if (name == "rect") {
    const float x = num_attr(n, "x"), y = num_attr(n, "y"), w = num_attr(n, "width"),
                h = num_attr(n, "height");
    // Written as a negated test so that NaN is turned away together with zero and negative sizes.
    if (!(w > 0 && h > 0)) return false;
    // Corner radii: one that is missing or negative takes the other's value; each is at most
    // half the side it rounds.
    auto radius = [n](const char* key) -> std::optional<float> {
      const std::string v = attr(n, key);
      NumberReader r{v};
      auto value = r.number();
      if (!value || !(*value >= 0)) return std::nullopt;
      return value;
    };
    const std::optional<float> given_x = radius("rx"), given_y = radius("ry");
    // For a 10 by 4 rectangle with only rx = 8 given, ry also starts at 8; the limits then make
    // them 5 and 2.
    const float rx = std::min(given_x.value_or(given_y.value_or(0.0f)), w / 2);
    const float ry = std::min(given_y.value_or(given_x.value_or(0.0f)), h / 2);
    if (!(rx > 0 && ry > 0)) {
      f.move({x, y});
      f.line({x + w, y});
      f.line({x + w, y + h});
      f.line({x, y + h});
      f.close();
      return true;
    }
    // Runs along the top edge first and then round the other sides, with a quarter arc at each
    // corner. Where the radii use up a side, its line has no length and append drops the point.
    f.move({x + rx, y});
    f.line({x + w - rx, y});
    arc_to(f, {x + w - rx, y}, rx, ry, 0, false, true, {x + w, y + ry});
    f.line({x + w, y + h - ry});
    arc_to(f, {x + w, y + h - ry}, rx, ry, 0, false, true, {x + w - rx, y + h});
    f.line({x + rx, y + h});
    arc_to(f, {x + rx, y + h}, rx, ry, 0, false, true, {x, y + h - ry});
    f.line({x, y + ry});
    arc_to(f, {x, y + ry}, rx, ry, 0, false, true, {x + rx, y});
    f.close();
  } else if (name == "circle" || name == "ellipse") {
    const float cx = num_attr(n, "cx"), cy = num_attr(n, "cy");
    const float rx = name == "circle" ? num_attr(n, "r") : num_attr(n, "rx");
    const float ry = name == "circle" ? rx : num_attr(n, "ry");
    if (!(rx > 0 && ry > 0)) return false;
    // Two half turns are needed, because arc_to draws a line when an arc ends where it starts.
    f.move({cx + rx, cy});
    arc_to(f, {cx + rx, cy}, rx, ry, 0, false, true, {cx - rx, cy});
    arc_to(f, {cx - rx, cy}, rx, ry, 0, false, true, {cx + rx, cy});
    f.close();
  } else if (name == "polygon" || name == "polyline") {
    const std::string points = attr(n, "points");
    NumberReader r{points};
    bool first = true;
    while (true) {
      auto px = r.number();
      auto py = px ? r.number() : std::nullopt;
      // A coordinate left without a partner at the end is dropped.
      if (!py) break;
      if (first) f.move({*px, *py}); else f.line({*px, *py});
      first = false;
    }
    // A polyline stays open, so its stroke has two ends, while its fill is closed implicitly.
    if (name == "polygon") f.close();
  } else if (name == "line") {
    f.move({num_attr(n, "x1"), num_attr(n, "y1")});
    f.line({num_attr(n, "x2"), num_attr(n, "y2")});
  } else {
    return false;  // text, images and others add no outline
  }
  return true;
}

// The stroke of one shape, widened (and dashed) in the shape's own space, then placed by its
// transform and extruded by the non-zero rule, so that overlapping parts merge.
std::expected<void, std::string> extrude_stroke(xmlNode* n, std::string_view name, const Affine& m,
                                                const Style& s, SceneMesh& mesh, const SvgExtrusion& x) {
  // Flattening happens before the transform, so the tolerance is divided by the enlargement: under
  // scale(4) it is a quarter. The minimum of 1 keeps shrinking transforms from making it coarser.
  const float scale = std::max({std::hypot(m[0], m[2]), std::hypot(m[1], m[3]), 1.0f});
  // The shape is traced without its transform, so that an uneven scale also distorts the width of
  // the stroke, as SVG requires.
  PathFlattener local(kIdentityAffine, x.tolerance / scale, false);
  if (!trace_shape(n, name, local)) return {};
  if (local.overflowed()) return Err(too_many_outline_points());
  std::vector<StrokePolyline> lines = local.take_polylines();
  if (!s.dashes.empty()) {
    lines = dash_polylines(lines, s.dashes, s.dash_offset);
    if (lines.empty()) return Err(std::string("SVG stroke dash could not be expanded"));
  }
  // Round joins and caps keep within a tenth of the flattening tolerance of the circle.
  const StrokeStyle style{s.stroke_width, s.join, s.cap, s.miter_limit, 0.1f * scale / std::max(x.tolerance, 1e-9f)};
  auto stroked = stroke_outline(lines, style);
  if (!stroked) return Err(std::move(stroked.error()));
  std::vector<Contour> outline = std::move(*stroked);
  // No outline means nothing to draw, which is not an error.
  if (outline.empty()) return {};
  for (Contour& c : outline) {
    for (Vec2& p : c) {
      const Vec2 q = apply(m, p);
      // y is flipped here because the local flattener left it pointing down.
      p = {q[0], -q[1]};
    }
  }
  return extrude_outline_contours(mesh, outline, x.depth, x.bevel, x.segments, FillRule::non_zero);
}

std::expected<void, std::string> walk(xmlNode* node, const Affine& parent, Style style, SceneMesh& mesh,
                                      const SvgExtrusion& x, int depth) {
  if (depth > 256) return {};  // absurd nesting: nothing deeper is drawn
  for (xmlNode* n = node->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    const std::string_view name(reinterpret_cast<const char*>(n->name));
    // These hold definitions or descriptions, whose contents are not drawn where they stand.
    if (name == "defs" || name == "clipPath" || name == "mask" || name == "symbol" || name == "pattern" ||
        name == "marker" || name == "style" || name == "title" || name == "desc" || name == "metadata") {
      continue;
    }
    Style s = style;
    bool displayed = true;
    read_style(n, s, displayed);
    if (!displayed) continue;
    // The element's own transform acts first, then those of its ancestors.
    const Affine m = compose(parent, parse_transform(attr(n, "transform")));
    if (name == "g" || name == "svg" || name == "a") {
      if (auto r = walk(n, m, s, mesh, x, depth + 1); !r) return r;
      continue;
    }
    // Visibility is tested on shapes and not on groups, so a child that sets itself visible is
    // drawn inside a hidden group.
    if (!s.visible || (!s.fill && !s.stroke)) continue;
    if (s.fill) {
      PathFlattener f(m, x.tolerance);
      if (!trace_shape(n, name, f)) continue;
      // Must come before take(), since an overflowed outline is cut short.
      if (f.overflowed()) return Err(too_many_outline_points());
      const std::vector<Contour> contours = f.take();
      if (auto r = extrude_outline_contours(mesh, contours, x.depth, x.bevel, x.segments,
                                            s.even_odd ? FillRule::even_odd : FillRule::non_zero);
          !r) {
        return r;
      }
    }
    // Tested after the fill and again after the stroke, so a document of many shapes stops soon
    // after passing the limit instead of at its end.
    if (mesh.positions.size() > kSvgMeshVertexLimit) return Err(too_many_outline_points());
    if (s.stroke && s.stroke_width > 0) {
      if (auto r = extrude_stroke(n, name, m, s, mesh, x); !r) return r;
    }
    if (mesh.positions.size() > kSvgMeshVertexLimit) return Err(too_many_outline_points());
  }
  return {};
}

}  // namespace

// Checks the document with the image parser first and returns its error unchanged. A document with
// nothing to draw gives an empty mesh, not an error.
std::expected<SceneMesh, std::string> build_svg_item_mesh(std::span<const uint8_t> bytes, const qj::Value& p) {
  auto tree = image::parse_svg_tree(bytes);
  if (!tree) return Err(tree.error());
  const float h = std::isnan(tree->height()) ? 0.0f : tree->height();
  // The longer side, at least 1, is the unit for depth, bevel and tolerance, so artwork keeps its
  // proportions whatever its size. At 200 by 100, the default depth becomes 0.18 x 200 = 36, the
  // smallest bevel 1 and the tolerance about 0.012.
  const float s = std::max(1.0f, std::max(tree->width(), h));
  const SvgExtrusion x{std::max(0.1f, std::clamp(read_param_f32(p, "depth", 0.18f), 0.005f, 4.0f) * s),
                       std::max(0.005f, std::clamp(read_param_f32(p, "bevelSize", 0.0f), 0.0f, 0.5f)) * s,
                       s / 16384.0f, std::min(read_param_u32(p, "bevelSegments", 0), 12u)};
  // The document was accepted by the SVG renderer; its elements are read again for their
  // outlines, without network access and without entity substitution.
  xmlDoc* doc = xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), int(std::min<size_t>(bytes.size(), INT32_MAX)),
                              "artwork.svg", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return Err(std::string("SVG outlines could not be read"));
  SceneMesh mesh;
  xmlNode* root = xmlDocGetRootElement(doc);
  std::expected<void, std::string> walked;
  if (root != nullptr) {
    Style style;
    bool displayed = true;
    // walk looks at the children of a node, so the root's own style has to be read here for them
    // to inherit.
    read_style(root, style, displayed);
    // The root's own view box places the artwork: its origin moves to (0, 0).
    Affine m = kIdentityAffine;
    const std::string view_box = attr(root, "viewBox");
    NumberReader r{view_box};
    auto vx = r.number();
    auto vy = vx ? r.number() : std::nullopt;
    // Only the first two numbers count: "10 20 100 50" shifts the artwork by (-10, -20) without
    // scaling it.
    if (vy) m = {1, 0, 0, 1, -*vx, -*vy};
    if (displayed) walked = walk(root, m, style, mesh, x, 0);
  }
  // Released before the result is examined, so the failing and the successful return both leave no
  // document behind.
  xmlFreeDoc(doc);
  if (!walked) return Err(walked.error());
  return mesh;
}

}  // namespace quorvane::effects::scene3d
