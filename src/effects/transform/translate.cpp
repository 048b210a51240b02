/*
 * Composes one projective map from the translate settings, inverts it, and uses the inverse to
 * find the source point of an output pixel. The CPU path keeps the matrix in doubles and hands it
 * to the translate kernel, while the GPU path narrows it to floats in a parameter block. Both
 * paths leave out the drawing when the map changes nothing. The two arms parse the parameters
 * first, so a bad record is an error before any pixel work.
 */
#include "effects/transform/translate.h"

#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/distortion/warp_resident.h"
#include "effects/runtime/geometry_kernels.h"

namespace quorvane::effects {

namespace {

using M3 = std::array<double, 9>;

// Row-major product for column vectors: mul(a, b) is the map that applies b first and then a.
M3 mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a[i * 3 + k] * b[k * 3 + j];
      r[i * 3 + j] = s;
    }
  }
  return r;
}

M3 shift(double x, double y) {
  return {1, 0, x, 0, 1, y, 0, 0, 1};
}

constexpr M3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// The unit square onto the quadrilateral, in fractions of the source.
M3 perspective(const TranslateParameters& p) {
  const double tlx = p.perspectiveTlX, tly = p.perspectiveTlY, trx = p.perspectiveTrX,
               try_ = p.perspectiveTrY, blx = p.perspectiveBlX, bly = p.perspectiveBlY,
               brx = p.perspectiveBrX, bry = p.perspectiveBrY;
  const double corners[8] = {tlx, tly, trx, try_, blx, bly, brx, bry};
  const double defaults[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  bool near_default = true;
  // A NaN corner fails this comparison, so it does not count as a default and spreads into the
  // matrix.
  for (int i = 0; i < 8; ++i) near_default &= std::fabs(corners[i] - defaults[i]) <= 1e-9;
  const double dx3 = tlx - trx + brx - blx, dy3 = tly - try_ + bry - bly;
  // Twice the signed area of the triangle top-right, bottom-left, bottom-right. When those three
  // corners lie on one line there is no usable projective map, and the perspective step becomes
  // the identity.
  const double den = (bly - bry) * (trx - brx) - (try_ - bry) * (blx - brx);
  if (near_default || std::fabs(den) < 1e-12) return kIdentity;
  // (1, 1) lands on the bottom-right corner only with these two this way round.
  const double g = ((bly - bry) * dx3 - (blx - brx) * dy3) / den;
  const double h = ((trx - brx) * dy3 - (try_ - bry) * dx3) / den;
  // Column vectors (x, y, 1) go through this and are divided by the third component. For (1, 0)
  // the first row gives trx * (1 + g) and the last gives 1 + g, so the point lands on trx.
  return {trx - tlx + g * trx, blx - tlx + h * blx, tlx, try_ - tly + g * try_,
          bly - tly + h * bly, tly, g, h, 1};
}

}  // namespace

std::array<double, 9> translate_inverse_matrix(const TranslateParameters& p, uint32_t width,
                                               uint32_t height, uint32_t out_width,
                                               uint32_t out_height) {
  const double W = width, H = height;
  const Transform& t = p.transform;
  const double px = t.anchor.x * W, py = t.anchor.y * H;
  const double sx = double(t.scale.x) * (p.flipHorizontal ? -1 : 1);
  // Flips are folded into the sign of the scale, so the layer mirrors about its anchor and not
  // about the frame's centre.
  const double sy = double(t.scale.y) * (p.flipVertical ? -1 : 1);
  constexpr double kDeg = 3.14159265358979323846 / 180.0;
  const M3 S{sx, 0, 0, 0, sy, 0, 0, 0, 1};
  const M3 K{1, std::tan(double(p.skewX) * kDeg), 0, std::tan(double(p.skewY) * kDeg), 1, 0, 0, 0, 1};
  // With y running downwards, a positive angle turns the layer clockwise on screen.
  const double c = std::cos(double(t.rotate) * kDeg), s = std::sin(double(t.rotate) * kDeg);
  const M3 R{c, -s, 0, s, c, 0, 0, 0, 1};
  const M3 D{W, 0, 0, 0, H, 0, 0, 0, 1};
  // A zero side gets a zero factor here instead of a division by zero.
  const M3 Dinv{W != 0 ? 1 / W : 0, 0, 0, 0, H != 0 ? 1 / H : 0, 0, 0, 0, 1};
  // The quadrilateral is given in fractions, so pixels are divided by the source size, warped, and
  // multiplied back.
  const M3 P = mul(mul(D, perspective(p)), Dinv);
  // Centres the source on the canvas: a 100 pixel wide layer on a 200 pixel canvas moves right by
  // 50.
  const M3 Z = shift((double(out_width) - W) / 2, (double(out_height) - H) / 2);
  // A translate of 0.5 means no move. On a 200 pixel wide source, 0.75 moves the layer right by 50
  // pixels.
  const M3 T = shift((double(t.translate.x) - 0.5) * W, (double(t.translate.y) - 0.5) * H);
  // Read from the right: anchor to the origin, scale and flip, skew, rotate, anchor back, move,
  // perspective, centre on the canvas. These steps do not commute, so a changed order gives a
  // different picture.
  M3 F = mul(Z, mul(P, mul(T, mul(shift(px, py), mul(R, mul(K, mul(S, shift(-px, -py))))))));
  const double a = F[0], b = F[1], cc = F[2], d = F[3], e = F[4], f = F[5], g = F[6], h = F[7],
               i = F[8];
  // Cofactors of the first row. They give the determinant and also form the first column of the
  // inverse.
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + cc * C;
  // A scale of 0 on one axis, for example, leaves nothing to invert. A NaN determinant fails this
  // test, so the caller can receive entries that are not finite.
  if (std::fabs(det) < 1e-12) return kIdentity;
  return {A / det, -(b * i - cc * h) / det, (b * f - cc * e) / det,
          B / det, (a * i - cc * g) / det,  -(a * f - cc * d) / det,
          C / det, -(a * h - b * g) / det,  (a * e - b * d) / det};
}

std::optional<TranslateGpuParams> translate_kernel_params(const TranslateParameters& p,
                                                          uint32_t width, uint32_t height,
                                                          uint32_t out_width,
                                                          uint32_t out_height) {
  if (width == 0 || height == 0 || out_width == 0 || out_height == 0) return std::nullopt;
  TranslateGpuParams g;
  g.input_width = width, g.input_height = height;
  g.output_width = out_width, g.output_height = out_height;
  g.boundary = static_cast<uint32_t>(runtime::edge_mode_from_text(p.boundary));
  g.interpolation = p.interpolation == "nearest" ? 1 : 0;
  const auto m = translate_inverse_matrix(p, width, height, out_width, out_height);
  for (int r = 0; r < 3; ++r) {
    // The inversion is finished in double before the entries are narrowed, so rounding to float
    // happens once per entry.
    for (int c = 0; c < 3; ++c) g.inverse[r][c] = static_cast<float>(m[r * 3 + c]);
  }
  return g;
}

bool translate_block_is_identity(const TranslateGpuParams& block) {
  if (block.input_width != block.output_width || block.input_height != block.output_height ||
      block.boundary != 0) {
    return false;
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (std::fabs(block.inverse[r][c] - (r == c ? 1.0f : 0.0f)) > 1e-6f) return false;
    }
  }
  return true;
}

std::expected<std::vector<uint8_t>, std::string> translate_layer(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, uint32_t out_width,
    uint32_t out_height, const TranslateParameters& p) {
  // Widened to 64 bits before multiplying, since a 65536 by 65536 layer would already wrap to 0 in
  // 32 bits.
  const uint64_t expected = static_cast<uint64_t>(width) * height * 4;
  if (pixels.size() != expected) {
    return std::unexpected("Translate: size mismatch (" + std::to_string(pixels.size()) + " vs " +
                           std::to_string(expected) + ")");
  }
  const auto m = translate_inverse_matrix(p, width, height, out_width, out_height);
  bool identity = width == out_width && height == out_height && p.boundary == "transparent";
  // Written as "within tolerance", so a NaN entry makes the map differ from the identity and the
  // layer goes on to the kernel.
  for (int k = 0; k < 9 && identity; ++k) identity = std::fabs(m[k] - kIdentity[k]) <= 1e-9;
  if (identity) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  runtime::TranslateValues v;
  v.inverse = m;
  v.nearest = p.interpolation == "nearest";
  v.edge = runtime::edge_mode_from_text(p.boundary);
  return runtime::translate_kernel(pixels, width, height, out_width, out_height, v);
}

std::expected<CpuArmResult, std::string> run_translate_arm(const CpuArmCall& call) {
  auto params = parse_translate_parameters(call.parameters);
  if (!params) return std::unexpected(translate_parameters_error(std::move(params.error())));
  const DispatchRequest& request = call.request;
  // The canvas keeps the input size here, so the centring shift in the matrix is zero.
  auto out = translate_layer(request.pixels, request.width, request.height, request.width,
                             request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

ResidentResult run_translate_resident_arm(const ResidentArmCall& call) {
  auto params = parse_translate_parameters(call.parameters);
  if (!params) return std::unexpected(translate_parameters_error(std::move(params.error())));
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  // Zero sizes are turned away here, so the block built below holds a value.
  if (buffer == nullptr || w == 0 || h == 0 || !call.gpu.context) return ResidentOutcome::not_resident();
  const auto block = translate_kernel_params(*params, w, h, w, h);
  // A map with a non-finite entry (an infinite angle, skew, shift, scale or corner) is drawn by
  // the CPU kernel, whose rules for such a map the GPU program does not share: NaN would pass
  // for the identity here and take arbitrary taps in the pass.
  if (block) {
    for (const auto& row : block->inverse) {
      for (float e : row) {
        if (!std::isfinite(e)) return ResidentOutcome::not_resident();
      }
    }
  }
  if (!block || translate_block_is_identity(*block)) return ResidentOutcome::unchanged(input);
  auto pipeline = gpu::shared_translate_pipeline();
  if (!pipeline) return ResidentOutcome::not_resident();
  return record_warp_resident(call, w, h, [&](auto encoder) {
    return gpu::encode_translate_pass(**pipeline, *call.gpu.context, encoder, *block, *buffer);
  });
}

}  // namespace quorvane::effects
