/*
 * Turns shape records into pixel geometry and blends them over a frame. Both arms parse the record
 * first; resolving then drops shapes that paint nothing and keeps the list order, which matters
 * because a later shape blends over the result of the earlier ones. The CPU arm checks the frame
 * size and hands the resolved shapes to the GPU pass, packed as fixed-size records, or to the row
 * kernel when the GPU cannot take the frame. The resident arm builds the same table but leaves the
 * pixels in GPU buffers.
 */
#include "effects/shape/shape_effect.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"
#include "gpu/context/gpu_context.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

// The match is exact and case sensitive; unknown or empty text draws a rectangle.
ShapeKind shape_kind(const std::string& kind) {
  if (kind == "ellipse") return ShapeKind::ellipse;
  if (kind == "line") return ShapeKind::line;
  if (kind == "triangle") return ShapeKind::triangle;
  if (kind == "star") return ShapeKind::star;
  if (kind == "polygon") return ShapeKind::polygon;
  return ShapeKind::rectangle;
}

// "#rrggbb" or "#rrggbbaa" (white space trimmed, every leading "#" dropped); anything else
// opaque white.
std::array<float, 4> shape_colour(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Stays untouched as the fallback while `out` fills, so a bad digit in a later pair cannot leave
  // a half-read colour.
  std::array<float, 4> c{1, 1, 1, 1};
  if (text.size() != 6 && text.size() != 8) return c;
  std::array<float, 4> out{1, 1, 1, 1};
  // One channel per pair: "80" gives 8 * 16 + 0 = 128, stored as 128 / 255, about 0.502. Six
  // digits never reach the fourth channel, which stays opaque.
  for (size_t i = 0; i < text.size() / 2; ++i) {
    int v = 0;
    for (size_t k = 0; k < 2; ++k) {
      const char ch = text[i * 2 + k];
      const int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                    : ch >= 'a' && ch <= 'f'                       ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F'                       ? ch - 'A' + 10
                                                                   : -1;
      if (d < 0) return c;
      v = v * 16 + d;
    }
    out[i] = v / 255.0f;
  }
  return out;
}

// x or width along a side of `side` pixels: absent unit a fraction, percent, else pixels.
float side_length(float v, const std::optional<std::string>& unit, float side, float scale) {
  // Only plain pixel lengths take the render scale; the other two already follow the frame size.
  // On a side of 800, 0.25 without a unit and 25 percent both give 200, while 25 pixels at scale
  // 0.5 give 12.5.
  if (!unit) return v * side;
  if (rt::is_percent_unit(*unit)) return v * side / 100.0f;
  return v * scale;
}

// Percentages refer to the shorter frame side, so a feather or stroke has one width in both
// directions.
float min_side_length(float v, const std::string& unit, float min_side, float scale) {
  return rt::is_percent_unit(unit) ? v * min_side / 100.0f : v * scale;
}

bool positive_finite(float v) {
  return std::isfinite(v) && v > 0.0f;
}

// Corners on the unit circle stretched along each axis into -1..1, then times (hx, hy).
void stretch_corners(std::vector<float>& c, float hx, float hy) {
  // Needs at least one corner. For a regular triangle the y values -1, 0.5, 0.5 have middle -0.25
  // and span 1.5, so they become -1, 1, 1 before the half size is applied. An axis without extent
  // collapses to 0 instead of dividing by zero.
  for (int axis = 0; axis < 2; ++axis) {
    float lo = c[axis], hi = c[axis];
    for (size_t i = axis; i < c.size(); i += 2) {
      lo = std::min(lo, c[i]);
      hi = std::max(hi, c[i]);
    }
    const float mid = (lo + hi) / 2, span = hi - lo;
    for (size_t i = axis; i < c.size(); i += 2) {
      c[i] = span <= 0.000001f ? 0.0f : (c[i] - mid) * 2.0f / span;
      c[i] *= axis == 0 ? hx : hy;
    }
  }
}

// Signed distance to a centred box, negative inside. With half sizes 10 and 5, the point (13, 9)
// exceeds them by (3, 4) and gives 5; the centre gives -5, its distance to the nearest side.
float box_distance(float lx, float ly, float hx, float hy) {
  const float qx = std::abs(lx) - hx, qy = std::abs(ly) - hy;
  return std::min(std::max(qx, qy), 0.0f) +
         std::sqrt(std::max(qx, 0.0f) * std::max(qx, 0.0f) + std::max(qy, 0.0f) * std::max(qy, 0.0f));
}

// Signed distance to a closed outline, convex or not: the smallest squared distance to an edge,
// with the sign flipped at each edge that a horizontal ray from the point crosses. `j` trails `i`
// and starts at the last corner, which closes the outline.
float polygon_distance(const std::vector<float>& v, float px, float py) {
  const size_t n = v.size() / 2;
  float best = (px - v[0]) * (px - v[0]) + (py - v[1]) * (py - v[1]);
  float sign = 1.0f;
  for (size_t i = 0, j = n - 1; i < n; j = i, ++i) {
    const float ex = v[j * 2] - v[i * 2], ey = v[j * 2 + 1] - v[i * 2 + 1];
    const float qx = px - v[i * 2], qy = py - v[i * 2 + 1];
    const float len = ex * ex + ey * ey;
    // Clamping keeps the nearest point on the edge itself; an edge of zero length counts as its
    // corner.
    const float t = len > 0 ? std::clamp((qx * ex + qy * ey) / len, 0.0f, 1.0f) : 0.0f;
    const float bx = qx - ex * t, by = qy - ey * t;
    best = std::min(best, bx * bx + by * by);
    // One end is tested with <= and the other with >, so a corner lying exactly at the point's
    // height is not counted for both of its edges.
    const bool c1 = v[i * 2 + 1] <= py, c2 = v[j * 2 + 1] > py, c3 = ex * qy > ey * qx;
    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) sign = -sign;
  }
  return sign * std::sqrt(best);
}

float signed_distance(const ResolvedShape& s, float lx, float ly) {
  switch (s.kind) {
    case ShapeKind::rectangle:
    case ShapeKind::line:
      return box_distance(lx, ly, s.hx, s.hy);
    case ShapeKind::ellipse: {
      // A huge distance means far outside, hence no coverage.
      if (!(s.hx > 0) || !(s.hy > 0)) return 3.4028235e38f;
      const float k1 = std::hypot(lx / (s.hx * s.hx), ly / (s.hy * s.hy));
      // At the centre the quotient below would be 0 / 0, so the depth there is given directly as
      // the smaller half size.
      if (k1 <= 1e-12f) return -std::min(s.hx, s.hy);
      const float k0 = std::hypot(lx / s.hx, ly / s.hy);
      // Exact on the axes and an estimate elsewhere. With hx = 10 the point (12, 0) has k0 = 1.2
      // and k1 = 0.12, giving 1.2 * 0.2 / 0.12 = 2.
      return k0 * (k0 - 1.0f) / k1;
    }
    default:
      if (s.corners.size() < 6) return 3.4028235e38f;
      return polygon_distance(s.corners, lx, ly);
  }
}

}  // namespace

std::optional<ResolvedShape> resolve_shape(const Shape& s, uint32_t width, uint32_t height,
                                           float render_scale, bool antialias) {
  ResolvedShape r;
  r.kind = shape_kind(s.kind);
  const auto colour = shape_colour(s.color);
  r.red = colour[0];
  r.green = colour[1];
  r.blue = colour[2];
  r.alpha = std::clamp(s.opacity * colour[3], 0.0f, 1.0f);
  // The negated comparison also drops a NaN alpha.
  if (!(r.alpha > 0.0001f)) return std::nullopt;
  const float scale = std::max(render_scale, 0.0f);
  const float w = float(width), h = float(height), m = std::min(w, h);
  r.feather = min_side_length(s.feather, s.featherUnit, m, scale);
  r.stroke = std::max(min_side_length(s.strokeWidth, s.strokeWidthUnit, m, scale), 0.0f);
  const float x = side_length(s.x, s.xUnit, w, scale), y = side_length(s.y, s.yUnit, h, scale);
  const float bw = side_length(s.width, s.widthUnit, w, scale);
  const float bh = side_length(s.height, s.heightUnit, h, scale);
  float angle = rt::finite_deg_to_rad(s.rotation);
  // A line takes width and height as a vector, signs included: 30 by 40 is 50 long, so hx = 25,
  // and turns by atan2(40, 30), about 53 degrees. The stroke is its thickness, held to at least
  // one pixel.
  if (r.kind == ShapeKind::line) {
    r.hx = std::hypot(bw, bh) / 2;
    r.hy = std::max(r.stroke / 2, 0.5f);
    angle += std::atan2(bh, bw);
  } else {
    r.hx = std::abs(bw) / 2;
    r.hy = std::abs(bh) / 2;
  }
  // From here on both half sizes can be used as divisors.
  if (!positive_finite(r.hx) || !positive_finite(r.hy)) return std::nullopt;
  // No point of the shape lies deeper inside than its larger half size, so an outline that
  // wide already covers all of it. Held there, a wider one draws the same shape instead of
  // rounding the distance away (a wash over the whole frame, or nothing when infinite).
  if (!s.fill && r.kind != ShapeKind::line) r.stroke = std::min(r.stroke, 2 * std::max(r.hx, r.hy));
  r.cos_t = std::cos(angle);
  r.sin_t = std::sin(angle);
  constexpr float pi = std::numbers::pi_v<float>;
  // Rows grow downwards, so -hy puts the apex at the top. These corners already fill the box and
  // need no stretching.
  if (r.kind == ShapeKind::triangle) {
    r.corners = {0, -r.hy, r.hx, r.hy, -r.hx, r.hy};
  } else if (r.kind == ShapeKind::polygon || r.kind == ShapeKind::star) {
    const bool star = r.kind == ShapeKind::star;
    // A star alternates outer and inner corners, two per point, so the limit of 16 gives at most
    // 32 corners, as many as the GPU record takes.
    const uint32_t n = star ? 2 * std::clamp(s.starPoints, 3u, 16u) : std::clamp(s.polygonSides, 3u, 16u);
    const float inner = std::clamp(s.starInnerRatio, 0.05f, 0.95f);
    for (uint32_t i = 0; i < n; ++i) {
      // The first corner points straight up. A five-pointed star has n = 10 and steps of 36
      // degrees, with odd corners on the inner radius.
      const float a = star ? float(i) * pi / float(n / 2) - pi / 2 : float(i) * 2 * pi / float(n) - pi / 2;
      const float radius = star && i % 2 == 1 ? inner : 1.0f;
      r.corners.push_back(std::cos(a) * radius);
      r.corners.push_back(std::sin(a) * radius);
    }
    stretch_corners(r.corners, r.hx, r.hy);
  }
  // x and y place the anchor, not the centre, and rotation turns the shape about it. Unrotated,
  // with x = 100, hx = 20 and anchorX = 0, ax is -20 and the centre lands at 120.
  const float ax = (s.anchorX - 0.5f) * 2 * r.hx, ay = (s.anchorY - 0.5f) * 2 * r.hy;
  r.cx = x - (ax * r.cos_t - ay * r.sin_t);
  r.cy = y - (ax * r.sin_t + ay * r.cos_t);
  // Half side of an upright square around the rotated shape, used by the kernel to skip pixels
  // early. The extra pixel leaves room for the anti-aliased edge; a soft edge reaches `feather`
  // pixels outwards.
  r.extent = (std::abs(r.cos_t) + std::abs(r.sin_t)) * std::max(r.hx, r.hy) + 1 + r.feather + r.stroke;
  r.fill = s.fill;
  r.antialias = antialias;
  return r;
}

void shape_kernel(std::span<uint8_t> pixels, uint32_t width, uint32_t height,
                  std::span<const ResolvedShape> shapes) {
  rt::parallel_rows(width, height, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Each row range writes only its own rows. Colours stay in floats across the shapes and
        // are rounded once at the end, so rounding errors do not pile up.
        uint8_t* p = &pixels[(y * width + x) * 4];
        float d[4] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
        bool touched = false;
        for (const ResolvedShape& s : shapes) {
          const float dx = float(x) + 0.5f - s.cx, dy = float(y) + 0.5f - s.cy;
          if (std::abs(dx) > s.extent || std::abs(dy) > s.extent) continue;
          // Rotates the pixel centre back into the shape's unrotated frame, where the distances
          // are measured.
          const float lx = dx * s.cos_t + dy * s.sin_t, ly = -dx * s.sin_t + dy * s.cos_t;
          float sd = signed_distance(s, lx, ly);
          // Turns the solid into a band from the edge inwards. With stroke 4, distances 0 and -4
          // both become 0 and -2 becomes -2, the middle of the band. Lines are left out because
          // their stroke is already in hy.
          if (!s.fill && s.kind != ShapeKind::line) sd = std::abs(sd + s.stroke / 2) - s.stroke / 2;
          float c;
          // Feather takes precedence over anti-aliasing. The ramp runs from `feather` pixels
          // outside to as many inside, with half coverage on the edge: for feather 4 and distance
          // 2, t = 0.25 and c is about 0.156.
          if (s.feather > 0) {
            const float t = std::clamp((-sd + s.feather) / (2 * s.feather), 0.0f, 1.0f);
            c = t * t * (3 - 2 * t);
          } else if (s.antialias) {
            // A ramp one pixel wide centred on the edge: a distance of 0.25 gives coverage 0.25.
            c = std::clamp(0.5f - sd, 0.0f, 1.0f);
          } else {
            c = sd <= 0 ? 1.0f : 0.0f;
          }
          const float k = c * s.alpha;
          // Also keeps the division below sound, since the combined alpha is never less than `k`.
          if (!(c > 0) || !(k > 0.0001f)) continue;
          const float colour[3] = {s.red, s.green, s.blue};
          // Straight colours over straight colours: the pixel under the shape counts by its
          // alpha, so the hidden colour of a transparent pixel does not darken (or pale) the
          // shape's soft edge. Over an opaque pixel this is the plain mix by `k`.
          const float alpha = 1 - (1 - d[3]) * (1 - k);
          // White at k = 0.5 over black of alpha 0.5 gives alpha 0.75 and channels of 0.5 / 0.75,
          // about 0.667.
          for (int ch = 0; ch < 3; ++ch) d[ch] = (colour[ch] * k + d[ch] * d[3] * (1 - k)) / alpha;
          d[3] = alpha;
          touched = true;
        }
        if (!touched) continue;
        for (int ch = 0; ch < 4; ++ch) {
          p[ch] = static_cast<uint8_t>(std::clamp(std::round(d[ch] * 255.0f), 0.0f, 255.0f));
        }
      }
    }
  });
}

gpu::ShapePrimitive shape_primitive(const ResolvedShape& s) {
  gpu::ShapePrimitive g;
  g.geom = {s.cx, s.cy, s.hx, s.hy};
  g.misc = {s.extent, s.stroke, s.cos_t, s.sin_t};
  g.softness = {s.feather, 0, 0, 0};
  g.color = {s.red, s.green, s.blue, s.alpha};
  // Stays 0 for rectangles, ellipses and lines, which carry no corners. The kind travels as its
  // enum number, so renumbering `ShapeKind` changes what the pass receives.
  const size_t n = std::min<size_t>(s.corners.size() / 2, 32);
  g.tags = {static_cast<uint32_t>(s.kind), s.fill ? 1u : 0u, s.antialias ? 1u : 0u,
            static_cast<uint32_t>(n)};
  std::copy_n(s.corners.begin(), n * 2, g.verts.begin());
  return g;
}

std::vector<ResolvedShape> resolve_shapes(const ShapeParameters& p, uint32_t width,
                                          uint32_t height, float render_scale) {
  std::vector<ResolvedShape> shapes;
  for (const Shape& s : p.shapes) {
    if (auto r = resolve_shape(s, width, height, render_scale, p.antiAlias)) {
      shapes.push_back(std::move(*r));
    }
  }
  return shapes;
}

std::vector<gpu::ShapePrimitive> resolve_shape_table(const ShapeParameters& p, uint32_t width,
                                                     uint32_t height, float render_scale) {
  std::vector<gpu::ShapePrimitive> table;
  for (const ResolvedShape& s : resolve_shapes(p, width, height, render_scale)) {
    table.push_back(shape_primitive(s));
  }
  return table;
}

std::expected<std::vector<uint8_t>, std::string> apply_shape(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             float render_scale,
                                                             const ShapeParameters& p) {
  // Must come first: the kernel indexes four bytes per pixel without checking bounds.
  if (auto ok = rt::check_frame_size("Shape", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  std::vector<uint8_t> out(pixels.begin(), pixels.end());
  if (width == 0 || height == 0) return out;
  const std::vector<ResolvedShape> shapes = resolve_shapes(p, width, height, render_scale);
  if (shapes.empty()) return out;
  // A missing context or pipeline, or a frame that fails the binding check, falls through to the
  // CPU kernel. Once the pass has been encoded, the download's outcome is returned and the kernel
  // is not tried.
  if (gpu::gpu_context_available()) {
    auto context = gpu::shared_gpu_context();
    auto pipeline = gpu::shared_shape_pipeline();
    if (context && pipeline &&
        gpu::check_frame_binding(**context, "shape", width, height).has_value()) {
      std::vector<gpu::ShapePrimitive> table;
      // Packs the shapes resolved above rather than resolving the record again, as the CPU path
      // needs the same list.
      for (const ResolvedShape& s : shapes) table.push_back(shape_primitive(s));
      const gpu::LayerBuffer input = gpu::upload_layer_buffer(**context, pixels);
      const gpu::LayerBuffer result =
          gpu::encode_shape_pass(**pipeline, **context, width, height, table, input);
      return gpu::download_layer_buffer(**context, result, result.size(), width, height);
    }
  }
  shape_kernel(out, width, height, shapes);
  return out;
}

std::expected<CpuArmResult, std::string> run_shape_arm(const CpuArmCall& call) {
  auto record =
      read_effect_parameters(parse_shape_parameters, call.parameters, ParameterError::shape);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  auto out = apply_shape(r.pixels, r.width, r.height, r.render_scale, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the shape pass on the resident input; an empty table hands it back.
ResidentResult run_shape_resident_arm(const ResidentArmCall& call) {
  // Parsed before residency is looked at, so a bad record is an error even without a resident
  // input.
  auto record =
      read_effect_parameters(parse_shape_parameters, call.parameters, ParameterError::shape);
  if (!record) return std::unexpected(std::move(record.error()));
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const std::vector<gpu::ShapePrimitive> table =
      resolve_shape_table(*record, in->width, in->height, call.request.render_scale);
  // Tested before the pipeline is requested, so a record that paints nothing passes its input
  // buffer on even when no pipeline can be had.
  if (table.empty()) {
    return ResidentOutcome::unchanged(
        ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  auto pipeline = gpu::shared_shape_pipeline();
  if (!pipeline) return ResidentOutcome::not_resident();
  return one_pass_frame(
      gpu::encode_shape_pass(**pipeline, *in->context, in->width, in->height, table, *in->buffer),
      *in);
}

}  // namespace quorvane::effects
