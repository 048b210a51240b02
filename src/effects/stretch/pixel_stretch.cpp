/*
 * Turns a warp quad given in frame fractions into a pixel-space patch and streaks the image across
 * it on the GPU. resolve_pixel_stretch does the geometry and settles the limits, and
 * build_pixel_stretch_params flattens its result into the GPU block. The byte path and the
 * resident path share both steps, after pixel lengths have been brought to the render scale. A
 * patch that resolves to nothing leaves the frame unchanged.
 */
#include "effects/stretch/pixel_stretch.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/distortion/warp_resident.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace {

Vec2f add(Vec2f a, Vec2f b) { return {a.x + b.x, a.y + b.y}; }
Vec2f sub(Vec2f a, Vec2f b) { return {a.x - b.x, a.y - b.y}; }
Vec2f mul(Vec2f a, float k) { return {a.x * k, a.y * k}; }

// Point of a cubic Bezier curve at t in Bernstein form: t = 0 gives c[0], t = 1 gives c[3], and
// the inner two points only pull the curve.
Vec2f cubic(const std::array<Vec2f, 4>& c, float t) {
  const float s = 1 - t;
  return add(add(mul(c[0], s * s * s), mul(c[1], 3 * s * s * t)),
             add(mul(c[2], 3 * s * t * t), mul(c[3], t * t * t)));
}

// First derivative of `cubic` by t. It is not normalised, so its length is the speed along the
// curve in pixels per unit of t.
Vec2f cubic_d(const std::array<Vec2f, 4>& c, float t) {
  const float s = 1 - t;
  return add(add(mul(sub(c[1], c[0]), 3 * s * s), mul(sub(c[2], c[1]), 6 * s * t)),
             mul(sub(c[3], c[2]), 3 * t * t));
}

float length_of(float value, const std::string& unit, uint32_t w, uint32_t h) {
  return runtime::resolve_percent_length(value, unit, w, h);
}

}  // namespace

// Gives nullopt for fewer than four corners, an extent of practically zero or a quad smaller than
// one pixel in area. Corners after the fourth are ignored.
std::optional<ResolvedPatch> resolve_pixel_stretch(const PixelStretchParameters& p,
                                                   uint32_t width, uint32_t height) {
  if (p.corners.size() < 4) return std::nullopt;
  // The order of the arguments matters: std::max(0.0f, x) yields 0 when x is not a number, so such
  // an extent ends in nullopt on the next line.
  const float extent = std::min(1.0f, std::max(0.0f, p.extent));
  if (extent <= 0.0001f) return std::nullopt;
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  std::array<Vec2f, 4> P;
  for (int i = 0; i < 4; ++i) P[i] = {p.corners[i].x * W, p.corners[i].y * H};
  std::array<std::array<Vec2f, 2>, 4> hd;
  // Handles count only as a full set of eight; a shorter list is ignored as a whole and all the
  // edges become straight.
  const bool given = p.edgeHandles && p.edgeHandles->size() >= 8;
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 2; ++k) {
      Vec2f n;
      if (given) {
        n = {(*p.edgeHandles)[2 * i + k].x, (*p.edgeHandles)[2 * i + k].y};
      } else {
        const Point2 a = p.corners[i], b = p.corners[(i + 1) % 4];
        // Handles at 1/3 and 2/3 of an edge make its cubic a straight line travelled at even
        // speed, so the curve code needs no separate case for straight edges.
        const float f = (k + 1) / 3.0f;
        n = {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
      }
      hd[i][k] = {n.x * W, n.y * H};
    }
  }
  // Shoelace sum, which is twice the signed area of the corner quad; handles play no part. The
  // default corners on a 100 by 100 frame span 30 by 50 pixels, so the area is 1500. A crossed
  // quad whose halves cancel out counts as empty too.
  float twice = 0;
  for (int i = 0; i < 4; ++i) twice += P[i].x * P[(i + 1) % 4].y - P[(i + 1) % 4].x * P[i].y;
  if (std::fabs(twice) / 2 < 1.0f) return std::nullopt;
  // The corners are renumbered from the base edge on, so that later code can take c00 to c10 as
  // the base whichever edge was chosen. With the default baseEdge 2, c00 is the bottom-right
  // corner, c10 the bottom-left, c11 the top-left and c01 the top-right.
  const uint32_t e = p.baseEdge % 4;
  ResolvedPatch r;
  r.c00 = P[e], r.c10 = P[(e + 1) % 4], r.c11 = P[(e + 2) % 4], r.c01 = P[(e + 3) % 4];
  // Base and far must both run in the u direction, left and right both in v. Going round the quad,
  // edges e and e + 1 already do, but e + 2 and e + 3 run the opposite way, so `far` and `left`
  // take their two handles in swapped order.
  r.base = {r.c00, hd[e][0], hd[e][1], r.c10};
  r.far = {r.c01, hd[(e + 2) % 4][1], hd[(e + 2) % 4][0], r.c11};
  r.left = {r.c00, hd[(e + 3) % 4][1], hd[(e + 3) % 4][0], r.c01};
  r.right = {r.c10, hd[(e + 1) % 4][0], hd[(e + 1) % 4][1], r.c11};
  // The cut to eight happens in input order, before sorting, so a ninth stop is dropped even if
  // its v is the smallest.
  const size_t stops = std::min<size_t>(p.twistStops.size(), 8);
  bool any_angle = false;
  for (size_t i = 0; i < stops; ++i) {
    const float v = std::min(1.0f, std::max(0.0f, p.twistStops[i].v));
    const float a = p.twistStops[i].angleDeg * 0.017453292f;
    any_angle |= a != 0;
    // Walks back past larger depths only, so stops at the same depth keep their input order:
    // depths 0.5, 0.2, 0.5 become 0.2, then the first 0.5, then the last.
    auto at = r.twist.end();
    while (at != r.twist.begin() && (at - 1)->first > v) --at;  // stable insertion
    r.twist.insert(at, {v, a});
  }
  // Stops that all have angle 0 twist nothing. Clearing them lets the fold test below decide on
  // overlap instead of taking it for granted.
  if (!any_angle) r.twist.clear();
  std::string interp = p.twistInterp;
  // The cast to unsigned char is required, as std::tolower is undefined for negative char values.
  // Any text other than "smooth", in whatever case, leaves twist_smooth false.
  for (char& c : interp) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  r.twist_smooth = interp == "smooth";
  // The normal is the base tangent at its middle turned by 90 degrees. For the default quad on a
  // 100 by 100 frame the tangent is (-30, 0), which gives (0, -1), up into the quad.
  const Vec2f t = cubic_d(r.base, 0.5f);
  Vec2f n{-t.y, t.x};
  // The floor avoids a division by zero where the base curve has no tangent at its middle.
  const float len = std::max(std::sqrt(n.x * n.x + n.y * n.y), 0.000001f);
  n = mul(n, 1 / len);
  const Vec2f mid = sub(cubic(r.far, 0.5f), cubic(r.base, 0.5f));
  // The turn alone may point out of the quad, depending on the winding of the corners, so the
  // normal is flipped to face the middle of the far edge.
  if (mid.x * n.x + mid.y * n.y < 0) n = mul(n, -1);
  r.base_normal = n;
  r.extent = extent;
  // The offset keeps its sign, unlike the feathers and the band, which are held at 0 or more.
  r.sample_offset = length_of(p.sampleOffset, p.sampleOffsetUnit, width, height);
  r.feather = std::max(0.0f, length_of(p.feather, p.featherUnit, width, height));
  // The value and the unit fall back independently of each other to those of `feather`.
  r.start_feather = std::max(0.0f, length_of(p.startFeather.value_or(p.feather),
                                             p.startFeatherUnit.value_or(p.featherUnit), width, height));
  r.end_feather = std::max(0.0f, length_of(p.endFeather.value_or(p.feather),
                                           p.endFeatherUnit.value_or(p.featherUnit), width, height));
  r.band = std::max(0.0f, length_of(p.band, p.bandUnit, width, height));
  // A band of up to one pixel needs a single tap. Otherwise an explicit count above 1 is capped at
  // 8, and 0 or 1 means automatic: a 3.2 pixel band gets 4 taps, a 20 pixel band gets 8.
  r.band_taps = r.band <= 1 ? 1
                : p.bandTaps > 1 ? std::min<uint32_t>(p.bandTaps, 8)
                                 : static_cast<uint32_t>(std::clamp(std::ceil(r.band), 2.0f, 8.0f));
  r.bilinear = p.bilinear;
  // With a twist, overlap is assumed without testing.
  if (!r.twist.empty()) {
    r.self_overlap = true;
  } else {
    // Without a twist, the Jacobian determinant of the patch is sampled on a 9 by 9 grid. Both
    // signs together mean that the patch folds over itself; one sign throughout, even negative for
    // a mirrored quad, does not. The straight default quad on a 100 by 100 frame has 1500 at each
    // sample.
    bool positive = false, negative = false;
    for (int i = 0; i <= 8; ++i) {
      for (int j = 0; j <= 8; ++j) {
        const float u = i / 8.0f, v = j / 8.0f;
        // The u derivative of the bilinear surface through the corners. It is subtracted because
        // the blended edge pairs of this Coons patch count the corners twice.
        const Vec2f corners_u = add(add(mul(r.c00, -(1 - v)), mul(r.c10, 1 - v)), add(mul(r.c01, -v), mul(r.c11, v)));
        const Vec2f du = sub(add(add(mul(cubic_d(r.base, u), 1 - v), mul(cubic_d(r.far, u), v)),
                                 sub(cubic(r.right, v), cubic(r.left, v))), corners_u);
        const Vec2f corners_v = add(add(mul(r.c00, -(1 - u)), mul(r.c10, -u)), add(mul(r.c01, 1 - u), mul(r.c11, u)));
        const Vec2f dv = sub(add(sub(cubic(r.far, u), cubic(r.base, u)),
                                 add(mul(cubic_d(r.left, v), 1 - u), mul(cubic_d(r.right, v), u))), corners_v);
        // Values within 0.001 of zero count for neither sign, so a collapsed corner or rounding
        // noise is not taken for a fold.
        const float det = du.x * dv.y - du.y * dv.x;
        positive |= det > 0.001f;
        negative |= det < -0.001f;
      }
    }
    r.self_overlap = positive && negative;
  }
  return r;
}

gpu::PixelStretchParams build_pixel_stretch_params(const ResolvedPatch& r, uint32_t width,
                                                   uint32_t height) {
  gpu::PixelStretchParams g;
  g.width = width, g.height = height;
  g.c00x = r.c00.x, g.c00y = r.c00.y, g.c10x = r.c10.x, g.c10y = r.c10.y;
  g.c01x = r.c01.x, g.c01y = r.c01.y, g.c11x = r.c11.x, g.c11y = r.c11.y;
  // Only the inner handles are packed, since the end points of the curves are the corners above.
  // The v0 and v1 members take the base and far edges, u0 and u1 the left and right ones.
  g.v0h0x = r.base[1].x, g.v0h0y = r.base[1].y, g.v0h1x = r.base[2].x, g.v0h1y = r.base[2].y;
  g.v1h0x = r.far[1].x, g.v1h0y = r.far[1].y, g.v1h1x = r.far[2].x, g.v1h1y = r.far[2].y;
  g.u0h0x = r.left[1].x, g.u0h0y = r.left[1].y, g.u0h1x = r.left[2].x, g.u0h1y = r.left[2].y;
  g.u1h0x = r.right[1].x, g.u1h0y = r.right[1].y, g.u1h1x = r.right[2].x, g.u1h1y = r.right[2].y;
  g.base_nx = r.base_normal.x, g.base_ny = r.base_normal.y;
  g.sample_offset_px = r.sample_offset, g.extent = r.extent, g.feather_px = r.feather;
  g.band_px = r.band, g.band_taps = r.band_taps;
  g.bilinear = r.bilinear ? 1 : 0, g.self_overlap = r.self_overlap ? 1 : 0;
  g.twist_count = static_cast<uint32_t>(r.twist.size()), g.twist_smooth = r.twist_smooth ? 1 : 0;
  g.start_feather_px = r.start_feather, g.end_feather_px = r.end_feather;
  // The loop has no bound of its own; it relies on resolve_pixel_stretch keeping at most eight
  // stops.
  for (size_t i = 0; i < r.twist.size(); ++i) g.twist_v[i] = r.twist[i].first, g.twist_a[i] = r.twist[i].second;
  return g;
}

std::expected<std::vector<uint8_t>, std::string> run_pixel_stretch(std::span<const uint8_t> pixels,
                                                                   uint32_t width, uint32_t height,
                                                                   const PixelStretchParameters& p) {
  if (auto ok = runtime::check_frame_size("Pixel stretch", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const auto patch = resolve_pixel_stretch(p, width, height);
  if (!patch) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const gpu::PixelStretchParams block = build_pixel_stretch_params(*patch, width, height);
  // Gives GPU failures on this path one common wording; the size mismatch above keeps its own.
  auto fail = [](const std::string& e) { return runtime::gpu_dispatch_failed_message("Pixel stretch", e); };
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(fail(context.error()));
  auto pipeline = gpu::shared_pixel_stretch_pipeline();
  if (!pipeline) return std::unexpected(fail(pipeline.error()));
  // Tested before the upload, so a frame that does not pass is reported before any buffer is made
  // for it.
  if (auto fits = gpu::check_frame_binding(**context, "pixel_stretch", width, height); !fits) {
    return std::unexpected(fail(fits.error()));
  }
  gpu::LayerBuffer input = gpu::upload_layer_buffer(**context, pixels);
  gpu::CommandEncoderHandle encoder = gpu::make_encoder(**context, gpu::gpu_label("pixel_stretch", "enc"));
  gpu::LayerBuffer out = gpu::encode_pixel_stretch(**pipeline, **context, encoder.get(), block, input);
  // The recorded work must be submitted before its output can be read back; the encoder is given
  // up here.
  gpu::submit_encoder(**context, std::move(encoder));
  auto bytes = gpu::read_back_layer_buffer(**context, out, out.size(), width, height);
  if (!bytes) return std::unexpected(fail(bytes.error()));
  return std::move(*bytes);
}

namespace {

// Lengths in pixels follow the render scale (effects/runtime/units.h); the start and end ramps
// take `featherUnit` when they name no unit of their own.
void pixel_stretch_lengths_at_render_scale(PixelStretchParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.sampleOffset, p.sampleOffsetUnit, render_scale);
  runtime::scale_pixel_length(p.feather, p.featherUnit, render_scale);
  if (p.startFeather) {
    // The fallback unit has to match the one resolve_pixel_stretch picks, or a ramp would be
    // scaled as one unit and resolved as another.
    runtime::scale_pixel_length(*p.startFeather, p.startFeatherUnit.value_or(p.featherUnit),
                                render_scale);
  }
  if (p.endFeather) {
    runtime::scale_pixel_length(*p.endFeather, p.endFeatherUnit.value_or(p.featherUnit),
                                render_scale);
  }
  runtime::scale_pixel_length(p.band, p.bandUnit, render_scale);
}

}  // namespace

// Parses, scales and runs in that order; the output has the size of the input.
std::expected<CpuArmResult, std::string> run_pixel_stretch_arm(const CpuArmCall& call) {
  auto params = parse_pixel_stretch_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::pixel_stretch, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  pixel_stretch_lengths_at_render_scale(*params, request.render_scale);
  auto out = run_pixel_stretch(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

ResidentResult run_pixel_stretch_resident_arm(const ResidentArmCall& call) {
  auto params = parse_pixel_stretch_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::pixel_stretch, std::move(params.error())));
  }
  pixel_stretch_lengths_at_render_scale(*params, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  // Checked before resolving, so no geometry is computed for a layer that cannot be processed on
  // the GPU here.
  if (buffer == nullptr || w == 0 || h == 0 || !call.gpu.context) return ResidentOutcome::not_resident();
  const auto patch = resolve_pixel_stretch(*params, w, h);
  if (!patch) return ResidentOutcome::unchanged(input);
  auto pipeline = gpu::shared_pixel_stretch_pipeline();
  if (!pipeline) return ResidentOutcome::not_resident();
  // The lambda borrows the patch, pipeline and buffer by reference, so it relies on these locals
  // while the pass is recorded.
  ResidentResult stretched = record_warp_resident(call, w, h, [&](auto encoder) {
    return gpu::encode_pixel_stretch(**pipeline, *call.gpu.context, encoder,
                                     build_pixel_stretch_params(*patch, w, h), *buffer);
  });
  // The result, error or not, goes through composite_region_resident before it is returned.
  return composite_region_resident(call, std::move(stretched));
}

}  // namespace quorvane::effects
