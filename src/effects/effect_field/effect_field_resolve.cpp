/*
 * Turns the description of an effect field into a mask of one byte per pixel at the frame's size.
 * resolve_effect_field looks in the mask cache first; on a miss it makes a raw mask from the
 * frame, the layer mask, a shape or an asset image, runs the steps of build_field_mask_ops over it
 * and may store the result. A missing layer mask or asset gives a zero field and a warning rather
 * than an error. The samplers work at pixel centres, and floats become integers through small
 * helpers that saturate and turn NaN into 0.
 */
#include "effects/effect_field/effect_field_resolve.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/effect_field/field_cache.h"
#include "pixel/pixel_parallel.h"

namespace quorvane::effects {

namespace {

using pixel::for_pixel_blocks;

uint8_t round_byte(double v) {
  // The negated test also catches NaN. Both limits are checked before the cast, because converting
  // an out-of-range value to a byte is undefined; halves round up, so 127.5 gives 128.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(std::round(v));
}

// round(clamp(v, 0, 1) x 255) as a byte; NaN gives 0.
uint8_t unit_byte(float v) {
  if (std::isnan(v)) return 0;
  return round_byte(std::clamp(v, 0.0f, 1.0f) * 255.0f);
}

// round(max(v, 0)) as a count; NaN gives 0, huge values saturate.
uint64_t radius_of(float v) {
  if (!(v > 0.0f)) return 0;
  const double r = std::round(static_cast<double>(v));
  // As a double this constant is 2^64, one more than the type holds, so the comparison must
  // include equality.
  if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

// Floor with saturation, NaN giving 0. The upper limit is 2^31 once rounded to float; the next
// float below it, 2147483520, still fits.
int32_t floor_i32(float v) {
  const float f = std::floor(v);
  if (std::isnan(f)) return 0;
  if (f <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  if (f >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(f);
}

float smoothstep01(float s) {
  const float c = std::clamp(s, 0.0f, 1.0f);
  return c * c * (3.0f - 2.0f * c);
}

// Value of a shape at (u, v), both fractions of the frame. Except for the linear ramp and a radial
// depth field, the result is 1 inside and falls to 0 over a band of width 2f centred on the
// outline. f must be above 0 because it divides; resolve_effect_field gets it from
// effective_feather.
float shape_value(const ShapeField& shape, FieldSemantic semantic, float f, float u, float v) {
  return std::visit(
      [&](const auto& s) -> float {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, ShapeField::Radial>) {
          const float cx = std::clamp(s.center_x, 0.0f, 1.0f);
          const float cy = std::clamp(s.center_y, 0.0f, 1.0f);
          // Distance in radii, 1 on the circle. A negative radius counts by its size, and the
          // floor avoids dividing by 0.
          const float d = std::hypot(u - cx, v - cy) / std::max(std::fabs(s.radius), 0.0001f);
          // A depth field is the plain distance, 0 at the centre and 1 from the radius outwards,
          // and ignores the feather.
          if (semantic == FieldSemantic::depth) return std::clamp(d, 0.0f, 1.0f);
          // With f = 0.25, d = 0.75 gives 1, d = 1 gives 0.5 and d = 1.25 gives 0.
          return 1.0f - smoothstep01((d - (1.0f - f)) / (2.0f * f));
        } else if constexpr (std::is_same_v<T, ShapeField::Linear>) {
          const float a = s.angle * 0.01745329f;
          // The ramp is measured from the middle of the frame: at angle 0 and offset 0, u = 0.5
          // gives 0 and u = 1 gives 0.5. An offset of 0.5 spreads it from 0 to 1 across the width.
          return std::clamp(std::cos(a) * (u - 0.5f) + std::sin(a) * (v - 0.5f) + s.offset, 0.0f,
                            1.0f);
        } else if constexpr (std::is_same_v<T, ShapeField::Ellipse>) {
          const float cx = std::clamp(s.center_x, 0.0f, 1.0f);
          const float cy = std::clamp(s.center_y, 0.0f, 1.0f);
          const float d = std::hypot((u - cx) / std::max(std::fabs(s.radius_x), 0.0001f),
                                     (v - cy) / std::max(std::fabs(s.radius_y), 0.0001f));
          return 1.0f - smoothstep01((d - (1.0f - f)) / (2.0f * f));
        } else {
          const float hw = std::max(std::fabs(s.width), 0.0001f) * 0.5f;
          const float hh = std::max(std::fabs(s.height), 0.0001f) * 0.5f;
          const float rr = std::min(hw, hh) * std::clamp(s.roundness, 0.0f, 1.0f);
          const float qx = std::fabs(u - s.center_x) - hw + rr;
          const float qy = std::fabs(v - s.center_y) - hh + rr;
          // Signed distance to a rectangle with rounded corners, negative inside, in fractions of
          // the frame rather than in radii. For width 0.4, height 0.2 and roundness 1, rr is 0.1
          // and the centre gets -0.1; with f = 0.2 the value there is about 0.84, as so wide a
          // band reaches past the middle.
          const float sd = std::min(std::max(qx, qy), 0.0f) +
                           std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) - rr;
          return 1.0f - smoothstep01((sd + f) / (2.0f * f));
        }
      },
      shape.value);
}

}  // namespace

FieldWarning missing_layer_mask_warning() {
  return {std::string(kMissingLayerMask),
          "The effect requested an attached layer mask, but none is available; using a zero "
          "field"};
}

FieldWarning missing_field_asset_warning(std::string_view asset_id) {
  return {std::string(kMissingFieldAsset),
          "Field asset `" + std::string(asset_id) + "` is unavailable; using a zero field"};
}

// The order of the list matters: the threshold is meant for levels already remapped (and, for an
// edge field, for edge strength), and the blur comes last so that it can soften the hard edges a
// threshold leaves.
std::vector<MaskOp> build_field_mask_ops(const EffectFieldInput& in) {
  std::vector<MaskOp> ops;
  ops.push_back(MaskRemap{unit_byte(in.blackPoint), unit_byte(in.whitePoint), in.invert});
  if (in.semantic == FieldSemantic::edge) ops.push_back(MaskSobel{});
  if (in.threshold) ops.push_back(MaskThreshold{unit_byte(*in.threshold)});
  // Radii are rounded to whole pixels first, so 0.4 adds no step and 0.5 adds one of radius 1.
  if (const uint64_t r = radius_of(in.erodePx); r >= 1) ops.push_back(MaskErode{r});
  if (const uint64_t r = radius_of(in.dilatePx); r >= 1) ops.push_back(MaskDilate{r});
  if (const uint64_t r = radius_of(in.blurPx); r >= 1) ops.push_back(MaskBoxBlur{r, 2});
  return ops;
}

float effective_feather(float feather, uint32_t width, uint32_t height) {
  // The narrowest band is one pixel of the longer side, 0.005 at 200 x 100. It also replaces zero
  // and negative feathers, so the shapes never divide by 0.
  const float minimum = 1.0f / static_cast<float>(std::max<uint32_t>({width, height, 1}));
  // Handled apart because std::clamp would let NaN through.
  if (std::isnan(feather)) return minimum;
  // The shapes divide by twice the feather: beyond this cap (an infinity included) that width
  // would overflow, and the band's middle value, which every pixel of so wide a band takes,
  // would turn into a full or an empty field.
  constexpr float kWidestFeather = std::numeric_limits<float>::max() / 4.0f;
  return std::clamp(feather, minimum, kWidestFeather);
}

std::vector<uint8_t> sample_procedural_field(uint32_t width, uint32_t height,
                                             const ShapeField& shape, FieldSemantic semantic,
                                             float feather) {
  const size_t n = size_t{width} * height;
  std::vector<uint8_t> out(n);
  const uint32_t w1 = std::max<uint32_t>(width, 1);
  const float wf = static_cast<float>(w1), hf = static_cast<float>(std::max<uint32_t>(height, 1));
  // Each index writes only its own byte and reads nothing another one writes, so the blocks can
  // run in any order.
  for_pixel_blocks(n, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      const float u = (static_cast<float>(i % w1) + 0.5f) / wf;
      const float v = (static_cast<float>(i / w1) + 0.5f) / hf;
      out[i] = unit_byte(shape_value(shape, semantic, feather, u, v));
    }
  });
  return out;
}

// Maps a texel coordinate into 0..n-1, or to no texel in the zero mode. n must be at least 1;
// sample_asset_texel returns early for an empty image.
std::optional<int64_t> wrap_texel_coordinate(EffectFieldEdge edge, int64_t c, int64_t n) {
  switch (edge) {
    case EffectFieldEdge::clamp:
      return std::clamp<int64_t>(c, 0, n - 1);
    case EffectFieldEdge::zero:
      if (c < 0 || c >= n) return std::nullopt;
      return c;
    case EffectFieldEdge::repeat: {
      const int64_t m = c % n;
      // The remainder takes the sign of c: with n = 4, c = -1 gives -1 and then 3.
      return m < 0 ? m + n : m;
    }
    case EffectFieldEdge::mirror: {
      // A single texel would make the period 0 and the remainder below undefined.
      if (n == 1) return 0;
      // The end texels are not doubled: with n = 4 the period is 6, so c = 4 gives 2 and c = -1
      // gives 5, then 1.
      const int64_t period = 2 * n - 2;
      int64_t m = c % period;
      if (m < 0) m += period;
      return m < n ? m : period - m;
    }
  }
  return std::nullopt;
}

float sample_asset_texel(const FieldAssetImage& image, EffectFieldEdge edge,
                         EffectFieldChannel channel, int64_t x, int64_t y) {
  if (image.width == 0 || image.height == 0) return 0.0f;
  const auto wx = wrap_texel_coordinate(edge, x, image.width);
  const auto wy = wrap_texel_coordinate(edge, y, image.height);
  if (!wx || !wy) return 0.0f;
  const size_t at = (static_cast<size_t>(*wy) * image.width + static_cast<size_t>(*wx)) * 4;
  // A pixel buffer shorter than its stated size reads as 0 instead of past its end.
  if (at + 3 >= image.pixels.size()) return 0.0f;
  const uint8_t* p = image.pixels.data() + at;
  if (channel == EffectFieldChannel::alpha) return p[3];
  // Luma is weighted by alpha, so a transparent texel counts as black and white at alpha 128 gives
  // 128. The result stays on the 0 to 255 scale, like the alpha channel.
  return (0.0722f * p[2] + (0.2126f * p[0] + 0.7152f * p[1])) * (p[3] / 255.0f);
}

std::vector<uint8_t> sample_asset_field(uint32_t width, uint32_t height,
                                        const FieldAssetImage& image, EffectFieldChannel channel,
                                        EffectFieldFit fit, EffectFieldEdge edge) {
  std::vector<uint8_t> out(size_t{width} * height);
  const float W = static_cast<float>(std::max<uint32_t>(width, 1));
  const float H = static_cast<float>(std::max<uint32_t>(height, 1));
  const float iw = static_cast<float>(std::max<uint32_t>(image.width, 1));
  const float ih = static_cast<float>(std::max<uint32_t>(image.height, 1));
  const float sx = W / iw, sy = H / ih;
  // A 100 x 100 image in a 200 x 100 frame has sx = 2 and sy = 1: cover takes 2 and shifts by oy =
  // -50, cropping top and bottom, while contain takes 1 and centres with ox = 50. Stretch uses
  // neither scale nor offset.
  const float scale = fit == EffectFieldFit::cover ? std::max(sx, sy) : std::min(sx, sy);
  const float ox = (W - scale * iw) * 0.5f, oy = (H - scale * ih) * 0.5f;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      float px, py;
      if (fit == EffectFieldFit::stretch) {
        px = (x + 0.5f) * iw / W - 0.5f;
        py = (y + 0.5f) * ih / H - 0.5f;
      } else {
        px = (x + 0.5f - ox) / scale - 0.5f;
        py = (y + 0.5f - oy) / scale - 0.5f;
        if (fit == EffectFieldFit::contain && (px >= iw || px < 0 || py < 0 || py >= ih)) {
          continue;  // letterbox: stays 0
        }
      }
      if (!std::isfinite(px)) px = 0;
      if (!std::isfinite(py)) py = 0;
      const int32_t x0 = floor_i32(px), y0 = floor_i32(py);
      const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(y0);
      auto t = [&](int64_t tx, int64_t ty) {
        return sample_asset_texel(image, edge, channel, tx, ty);
      };
      // The neighbours are computed in 64 bits because x0 and y0 may already be saturated at the
      // largest int32_t.
      const float p00 = t(x0, y0), p10 = t(int64_t{x0} + 1, y0), p01 = t(x0, int64_t{y0} + 1),
                  p11 = t(int64_t{x0} + 1, int64_t{y0} + 1);
      const float v = (fx * p11 + (1 - fx) * p01) * fy + (1 - fy) * (fx * p10 + (1 - fx) * p00);
      out[size_t{y} * width + x] = round_byte(v);
    }
  }
  return out;
}

std::vector<uint8_t> resize_mask_bilinear(const MaskBuffer& mask, uint32_t width,
                                          uint32_t height) {
  std::vector<uint8_t> out(size_t{width} * height, 0);
  const uint32_t mw = mask.width, mh = mask.height;
  // An empty or too short mask leaves the field at zero, with no warning from here.
  if (mw == 0 || mh == 0 || mask.bytes.size() < size_t{mw} * mh) return out;
  for (uint32_t y = 0; y < height; ++y) {
    float sy = (y + 0.5f) * static_cast<float>(mh) / static_cast<float>(height) - 0.5f;
    if (!std::isfinite(sy)) sy = 0;
    const int32_t y0 = floor_i32(sy);
    const float fy = sy - static_cast<float>(y0);
    const size_t r0 = static_cast<size_t>(std::clamp<int64_t>(y0, 0, mh - 1));
    const size_t r1 = static_cast<size_t>(std::clamp<int64_t>(int64_t{y0} + 1, 0, mh - 1));
    for (uint32_t x = 0; x < width; ++x) {
      float sx = (x + 0.5f) * static_cast<float>(mw) / static_cast<float>(width) - 0.5f;
      if (!std::isfinite(sx)) sx = 0;
      const int32_t x0 = floor_i32(sx);
      const float fx = sx - static_cast<float>(x0);
      // Neighbours beyond the border repeat the edge. Going from 2 columns to 4, x = 0 lands at
      // -0.25 and takes column 0 twice, while x = 1 lands at 0.25, so columns of 0 and 255 give
      // 63.75, stored as 64.
      const size_t c0 = static_cast<size_t>(std::clamp<int64_t>(x0, 0, mw - 1));
      const size_t c1 = static_cast<size_t>(std::clamp<int64_t>(int64_t{x0} + 1, 0, mw - 1));
      auto p = [&](size_t c, size_t r) { return static_cast<float>(mask.bytes[r * mw + c]); };
      const float v = (p(c0, r1) * (1 - fx) + p(c1, r1) * fx) * fy +
                      (p(c0, r0) * (1 - fx) + p(c1, r0) * fx) * (1 - fy);
      out[size_t{y} * width + x] = round_byte(v);
    }
  }
  return out;
}

std::expected<ResolvedField, std::string> resolve_effect_field(const EffectFieldInput& input,
                                                               const FieldContext& ctx) {
  const uint32_t w = ctx.width, h = ctx.height;
  const auto key = field_cache_key(input, w, h, ctx.asset_digest);
  // Without a key the field is computed afresh and not stored.
  if (key) {
    if (auto hit = field_mask_cache_lookup(*key)) {
      // A hit can report no warning because results with one are not stored.
      return ResolvedField{std::move(hit->mask), hit->semantic, std::nullopt};
    }
  }

  std::optional<FieldWarning> warning;
  auto zero = [&] { return MaskBuffer{w, h, std::vector<uint8_t>(size_t{w} * h, 0)}; };
  auto raw = std::visit(
      [&](const auto& src) -> std::expected<MaskBuffer, std::string> {
        using T = std::decay_t<decltype(src)>;
        if constexpr (std::is_same_v<T, SourceAlpha>) {
          return mask_from_alpha(ctx.frame, w, h);
        } else if constexpr (std::is_same_v<T, SourceLuminance>) {
          return mask_from_luminance(ctx.frame, w, h);
        } else if constexpr (std::is_same_v<T, LayerMask>) {
          if (ctx.layer_mask == nullptr) {
            warning = missing_layer_mask_warning();
            return zero();
          }
          // The byte count is checked along with the size, so only a complete mask is copied
          // unscaled; otherwise it goes through the resize.
          if (ctx.layer_mask->width == w && ctx.layer_mask->height == h &&
              ctx.layer_mask->bytes.size() == size_t{w} * h) {
            return *ctx.layer_mask;
          }
          return MaskBuffer{w, h, resize_mask_bilinear(*ctx.layer_mask, w, h)};
        } else if constexpr (std::is_same_v<T, EffectFieldSource::Procedural>) {
          const float f = effective_feather(src.feather, w, h);
          return MaskBuffer{w, h, sample_procedural_field(w, h, src.shape, input.semantic, f)};
        } else {
          if (!ctx.asset_image) {
            warning = missing_field_asset_warning(src.assetId);
            return zero();
          }
          return MaskBuffer{w, h, sample_asset_field(w, h, *ctx.asset_image, src.channel, src.fit,
                                                     src.edge)};
        }
      },
      input.source.value);
  if (!raw) return std::unexpected(std::move(raw.error()));

  const auto ops = build_field_mask_ops(input);
  MaskBuffer shaped = run_mask_pipeline(*raw, ops);
  // Storing a result with a warning would make later hits lose that warning; masks larger than the
  // whole cache budget are also left out.
  if (key && !warning && shaped.bytes.size() <= kFieldMaskCacheBudget) {
    field_mask_cache_store(*key, shaped, input.semantic);
  }
  return ResolvedField{std::move(shaped), input.semantic, std::move(warning)};
}

}  // namespace quorvane::effects
