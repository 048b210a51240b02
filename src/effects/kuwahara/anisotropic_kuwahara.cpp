/*
 * Smooths a frame into paint-like patches and can add brush relief on top. Parameters are resolved
 * once; each iteration then takes the bytes of the one before, derives a blurred structure tensor,
 * averages eight sectors of an ellipse shaped by that tensor and favours the most uniform sectors.
 * An iteration tries the GPU first and falls back to the CPU, where tensors are shared through a
 * locked, process-wide cache keyed by frame content. Both routes take the same resolved values and
 * blur weights, so a change to the filter has to be made in both.
 */
#include "effects/kuwahara/anisotropic_kuwahara.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <mutex>
#include <numbers>
#include <optional>

#include "base/sip_hasher.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"
#include "gpu/context/gpu_context.h"
#include "gpu/kuwahara/kuwahara_pass.h"
#include "gpu/layer/layer_buffer.h"
#include "logging/log.h"

namespace quorvane::effects {
namespace {

constexpr std::string_view kKuwaharaTarget = "trossenik::anisotropic_kuwahara";

using runtime::clamp_range;

float clampf(float v, float lo, float hi) {
  return clamp_range(v, lo, hi);
}

// Process-wide cache of smoothed tensors, oldest first.
struct TensorCache {
  // Guards `entries`; lookup, store and the presence test all hold it.
  std::mutex mutex;
  // A list, so that a hit can be moved to the back by relinking, without copying its planes.
  std::list<std::pair<TensorCacheKey, StructureTensor>> entries;
};

TensorCache& tensor_cache() {
  static TensorCache cache;
  return cache;
}

// A linear search. A hit moves to the back, which makes it the last to be evicted, and is copied
// out under the lock because another thread may evict it once the lock is released.
bool cache_lookup(const TensorCacheKey& key, StructureTensor& out) {
  TensorCache& c = tensor_cache();
  std::lock_guard lock(c.mutex);
  for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
    if (it->first == key) {
      c.entries.splice(c.entries.end(), c.entries, it);
      out = c.entries.back().second;
      return true;
    }
  }
  return false;
}

void cache_store(const TensorCacheKey& key, const StructureTensor& tensor) {
  StructureTensor copy = tensor;  // copied outside the lock
  TensorCache& c = tensor_cache();
  std::lock_guard lock(c.mutex);
  // Two threads can miss on the same key and both store it; removing the earlier entry keeps each
  // key in the list at most once.
  c.entries.remove_if([&](const auto& e) { return e.first == key; });
  c.entries.emplace_back(key, std::move(copy));
  while (c.entries.size() > kStructureTensorCacheEntries) c.entries.pop_front();
}

// Rec. 709 weights applied to the values as stored, without linearising. They sum to 1, so a grey
// of 100 has luma 100.
float luma(const std::array<float, 3>& c) {
  return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// The oil-paint shading of one pixel.
std::array<float, 3> oil_paint(std::array<float, 3> rgb, const std::array<float, 3>& src, float x,
                               float y, float theta, float anisotropy,
                               const AnisotropicParams& p) {
  const float o = clampf(p.oil_strength, 0.0f, 1.0f);
  const float tx = std::cos(theta), ty = std::sin(theta);
  const float nx = -ty, ny = tx;
  // Position in the stroke's own axes, measured from the frame's origin, so neighbouring pixels
  // with the same angle continue one pattern.
  const float along = x * tx + y * ty;
  const float across = x * nx + y * ny;
  // The floor of 1 keeps the divisors below away from 0.
  const float k = std::max(p.stroke_scale, 1.0f);
  // Width in pixels of one bristle: `phase` makes a full turn per `strand` across the stroke. A
  // scale of 10 gives 3.8 px; a scale of 1 would give 0.38 px, finer than the pixel grid, and is
  // raised to 0.75.
  const float strand = std::max(0.38f * k, 0.75f);
  // Slow waves that bend the bristles, so they don't run as ruler-straight lines.
  const float long_wave = std::sin(along / (2.8f * k) + 0.65f * std::sin(across / (3.7f * k)));
  const float phase = 2.0f * std::numbers::pi_v<float> * across / strand + 1.35f * long_wave +
                      0.45f * std::sin(along / (8.0f * k));
  const float fine = std::sin(phase);
  const float micro = std::sin(2.31f * phase + along / (0.82f * k));
  const float breakup =
      std::sin(along / (1.55f * k) + 0.9f * fine + 0.4f * std::sin(across / (2.2f * k)));
  // The three weights sum to 1 and the breakup factor lies between 0.66 and 1, so the bristle
  // height stays within -1 to 1.
  const float h = clampf(clampf(0.58f * fine + 0.25f * micro + 0.17f * breakup, -1.0f, 1.0f) *
                             (0.66f + 0.34f * std::fabs(breakup)),
                         -1.0f, 1.0f);
  // The height remapped to 0 in a groove and 1 on a crest.
  const float ridge = clampf(0.5f * h + 0.5f, 0.0f, 1.0f);
  // Areas without a clear direction keep 35 % of the effect. With oil strength 0.8 and anisotropy
  // 0.5 this is 0.8 * 0.675 = 0.54.
  const float strength = o * (0.35f + 0.65f * anisotropy);

  const float preserve = clampf((0.12f + 0.22f * o + 0.18f * ridge) * strength, 0.0f, 0.5f);
  // Both lumas are taken before the loop changes `rgb`. Each bracket below is a colour minus its
  // own luma and so has luma 0: the step brings back some of the source's tint but keeps the
  // averaged brightness.
  const float ls = luma(src), lr = luma(rgb);
  for (int c = 0; c < 3; ++c) rgb[c] += ((src[c] - ls) - (rgb[c] - lr)) * preserve;

  const float amount = clampf(p.bristle_contrast, 0.0f, 2.0f) * strength;
  // `gain` stretches the colour away from its luma, while `bristle_light` scales the brightness.
  // At full height and an amount of 2 the light would be 1.32 and is held at 1.28.
  const float gain = 1.0f + 0.32f * h * amount;
  const float bristle_light = clampf(1.0f + 0.16f * h * amount, 0.72f, 1.28f);
  const float l = luma(rgb);
  for (int c = 0; c < 3; ++c) rgb[c] = (l + (rgb[c] - l) * gain) * bristle_light;

  const float lx = -0.55f, ly = -0.83f;
  // The cosines are the slopes of the breakup and bristle waves, projected on one fixed direction,
  // so strokes at different angles are shaded against the same light.
  const float lit = clampf(0.35f * std::cos(along / (1.55f * k) + 0.9f * fine) * (tx * lx + ty * ly) +
                               std::cos(phase) * (nx * lx + ny * ly),
                           -1.0f, 1.0f);
  const float relief = clampf(p.impasto_depth, 0.0f, 1.0f) * strength;
  // Darkens the grooves by up to 0.32; an ambient light of 1 removes this entirely.
  const float valley = (1.0f - clampf(p.ambient_light, 0.0f, 1.0f)) * relief * (1.0f - ridge) * 0.32f;
  const float diffuse = 0.3f * lit * relief;
  // The fifth power confines the highlight to crests: a base of 0.5 gives about 0.03, a base of 1
  // gives 1.
  const float specular = std::pow(clampf(0.58f * ridge + 0.42f * std::max(lit, 0.0f), 0.0f, 1.0f), 5.0f) *
                     clampf(p.specular_intensity, 0.0f, 1.0f) * strength * (0.16f + 1.2f * relief);
  const float lighting = clampf(1.0f + diffuse - valley + specular, 0.62f, 1.42f);
  // Channels can leave this step above 255; the caller clamps them when it writes the bytes.
  for (float& c : rgb) c *= lighting;
  return rgb;
}

}  // namespace

KuwaharaResolved resolve_anisotropic_kuwahara(const AnisotropicKuwaharaParameters& p,
                                              uint32_t width, uint32_t height) {
  KuwaharaResolved r;
  // Clamped after the conversion to pixels, so the limits hold for percentages too, whatever the
  // frame size.
  const float radius = clampf(
      runtime::resolve_percent_length(p.kernelRadius, p.kernelRadiusUnit, width, height), 2.0f,
      32.0f);
  r.tensor_sigma = clampf(
      runtime::resolve_percent_length(p.tensorBlurSigma, p.tensorBlurSigmaUnit, width, height),
      0.1f, 10.0f);
  AnisotropicParams& a = r.pass;
  a.width = width;
  a.height = height;
  // Rounded up so the square window covers a fractional radius: 4.3 scans 5 pixels each way.
  a.radius_i = runtime::saturate_i32(std::ceil(radius));
  a.kernel_radius = radius;
  a.sharpness = clampf(p.sharpness, 0.0f, 32.0f);
  a.eccentricity = clampf(p.eccentricity, 0.0f, 4.0f);
  a.oil_strength = clampf(p.oilStrength, 0.0f, 1.0f);
  a.stroke_scale = clampf(p.strokeScale, 1.0f, 48.0f);
  a.bristle_contrast = clampf(p.bristleContrast, 0.0f, 2.0f);
  a.impasto_depth = clampf(p.impastoDepth, 0.0f, 1.0f);
  a.specular_intensity = clampf(p.specularIntensity, 0.0f, 1.0f);
  a.ambient_light = clampf(p.ambientLight, 0.0f, 1.0f);
  r.iterations = std::clamp<uint32_t>(p.iterations, 1, 8);
  // NaN values would pass the clamps; the window and sigma fall back to their minimums.
  if (!(radius == radius)) a.kernel_radius = 2.0f, a.radius_i = 2;
  if (!(r.tensor_sigma == r.tensor_sigma)) r.tensor_sigma = 0.1f;
  return r;
}

// A normalised Gaussian of 2 * radius + 1 taps with the centre at index `radius`. For radius 1 and
// sigma 1 the weights are about 0.274, 0.452 and 0.274.
std::vector<float> tensor_blur_weights(uint32_t radius, float sigma) {
  const int32_t r = static_cast<int32_t>(radius);
  std::vector<float> w(2 * size_t{radius} + 1);
  // The floor avoids a division by zero; with a sigma of 0 the whole weight falls on the centre
  // tap.
  const float denom = 2.0f * std::max(sigma * sigma, 0.000001f);
  float sum = 0.0f;
  for (int32_t l = 0; l <= 2 * r; ++l) {
    const float d = static_cast<float>(l - r);
    w[l] = std::exp(-(d * d) / denom);
    sum += w[l];
  }
  // Dividing by the sum makes the weights add up to 1, so blurring a constant plane leaves it
  // unchanged apart from rounding.
  for (float& v : w) v /= sum;
  return w;
}

// Blurs in place in two passes, rows into `tmp` and then columns back into `plane`. The column
// pass reads rows written by other tasks, so the row pass must have finished before it starts.
// Each task writes only its own rows, which is why no lock is needed.
void blur_tensor_plane(std::vector<float>& plane, uint32_t width, uint32_t height,
                       uint32_t radius, float sigma) {
  if (width == 0 || height == 0 || radius == 0) return;
  const int32_t r = static_cast<int32_t>(radius);
  const std::vector<float> w = tensor_blur_weights(radius, sigma);
  std::vector<float> tmp(plane.size());
  const int32_t wi = static_cast<int32_t>(width), hi = static_cast<int32_t>(height);
  runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      const float* row = &plane[y * width];
      float* out = &tmp[y * width];
      for (int32_t x = 0; x < wi; ++x) {
        float acc = 0.0f;
        // Positions past the border repeat the edge pixel, so the full weight of 1 is used there
        // as well.
        for (int32_t l = 0; l <= 2 * r; ++l) acc += w[l] * row[std::clamp(x + l - r, 0, wi - 1)];
        out[x] = acc;
      }
    }
  });
  runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      float* out = &plane[y * width];
      for (int32_t x = 0; x < wi; ++x) {
        float acc = 0.0f;
        for (int32_t l = 0; l <= 2 * r; ++l) {
          const int32_t sy = std::clamp(static_cast<int32_t>(y) + l - r, 0, hi - 1);
          acc += w[l] * tmp[static_cast<size_t>(sy) * width + x];
        }
        out[x] = acc;
      }
    }
  });
}

// Takes luma on the 0 to 255 scale, applies a 3x3 Sobel operator, stores the gradient products per
// pixel and blurs them. The luma plane has to be complete first, since each gradient reads the
// rows above and below.
StructureTensor compute_structure_tensor(std::span<const uint8_t> frame, uint32_t width,
                                         uint32_t height, float sigma) {
  const size_t n = size_t{width} * height;
  std::vector<float> lum(n);
  runtime::parallel_ranges(n, 16384, [&](size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) {
      const uint8_t* p = &frame[i * 4];
      lum[i] = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    }
  });
  StructureTensor t{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  const int32_t wi = static_cast<int32_t>(width), hi = static_cast<int32_t>(height);
  runtime::parallel_rows(width, height, [&](size_t first, size_t end) {
    for (size_t yy = first; yy < end; ++yy) {
      const int32_t y = static_cast<int32_t>(yy);
      auto L = [&](int32_t x, int32_t yv) {
        return lum[static_cast<size_t>(std::clamp(yv, 0, hi - 1)) * width +
                   static_cast<size_t>(std::clamp(x, 0, wi - 1))];
      };
      for (int32_t x = 0; x < wi; ++x) {
        // The Sobel sums are not divided by their weights: a vertical step from 0 to 255 gives gx
        // = 4 * 255 = 1020 and gxx = 1040400.
        const float gx = (L(x + 1, y - 1) + 2.0f * L(x + 1, y) + L(x + 1, y + 1)) -
                         (L(x - 1, y - 1) + 2.0f * L(x - 1, y) + L(x - 1, y + 1));
        const float gy = (L(x - 1, y + 1) + 2.0f * L(x, y + 1) + L(x + 1, y + 1)) -
                         (L(x - 1, y - 1) + 2.0f * L(x, y - 1) + L(x + 1, y - 1));
        const size_t i = yy * width + static_cast<size_t>(x);
        t.gxx[i] = gx * gx;
        t.gxy[i] = gx * gy;
        t.gyy[i] = gy * gy;
      }
    }
  });
  const uint32_t radius = runtime::saturate_u32(std::ceil(3.0f * sigma));
  // The products are blurred, not the gradients: a product keeps its sign when the gradient flips,
  // so the two sides of a thin line reinforce each other instead of cancelling. Three sigmas hold
  // nearly all of the Gaussian; sigma 2 gives radius 6.
  for (auto* plane : {&t.gxx, &t.gxy, &t.gyy}) blur_tensor_plane(*plane, width, height, radius, sigma);
  return t;
}

std::vector<uint8_t> anisotropic_kuwahara_pass(std::span<const uint8_t> frame,
                                               const StructureTensor& tensor,
                                               const AnisotropicParams& p) {
  const uint32_t width = p.width, height = p.height;
  // A separate buffer, because each pixel reads neighbours that must still hold their source
  // values.
  std::vector<uint8_t> out(frame.size());
  const int32_t wi = static_cast<int32_t>(width), hi = static_cast<int32_t>(height);
  const int32_t ri = p.radius_i;
  const bool oil = clampf(p.oil_strength, 0.0f, 1.0f) > 0.0001f;
  runtime::parallel_row_blocks(height, std::max<size_t>(1, runtime::rows_per_block(width, 2048)),
                               [&](size_t first, size_t end) {
    for (size_t yy = first; yy < end; ++yy) {
      const int32_t y = static_cast<int32_t>(yy);
      for (int32_t x = 0; x < wi; ++x) {
        const size_t i = yy * width + static_cast<size_t>(x);
        const float a = tensor.gxx[i], b = tensor.gxy[i], c = tensor.gyy[i];
        const float disc = std::sqrt(std::max((a - c) * (a - c) + 4.0f * b * b, 0.0f));
        // The eigenvalues of the 2x2 tensor, larger first. With a = 100 and b = c = 0 they are 100
        // and 0 and the anisotropy is 1; with a = c and b = 0 they are equal and it is 0.
        const float l1 = (a + c + disc) / 2.0f, l2 = (a + c - disc) / 2.0f;
        // The test avoids 0 / 0 in flat areas, which count as having no direction.
        const float aniso = l1 + l2 > 0.000001f ? clampf((l1 - l2) / (l1 + l2), 0.0f, 1.0f) : 0.0f;
        const float theta = disc >= 0.000001f ? 0.5f * std::atan2(c - a, 2.0f * b) : 0.0f;
        // The cap at 0.95 keeps the minor axis above 0; both axes are divisors below.
        const float s = clampf(p.eccentricity * aniso, 0.0f, 0.95f);
        const float major = p.kernel_radius * (1.0f + s);
        const float minor = std::max(p.kernel_radius * (1.0f - s), 0.05f);
        const float ct = std::cos(theta), st = std::sin(theta);
        std::array<std::array<float, 7>, 8> acc{};  // w*rgb, w*rgb^2, w
        for (int32_t dy = -ri; dy <= ri; ++dy) {
          const int32_t sy = y + dy;
          // Taps outside the frame are dropped, not repeated. The sums are later divided by the
          // weight actually gathered, so borders don't darken.
          if (sy < 0 || sy >= hi) continue;
          for (int32_t dx = -ri; dx <= ri; ++dx) {
            const int32_t sx = x + dx;
            if (sx < 0 || sx >= wi) continue;
            const float fdx = static_cast<float>(dx), fdy = static_cast<float>(dy);
            // The offset is rotated into the ellipse's axes and divided by their half-lengths, so
            // the ellipse becomes the unit circle and r2 <= 1 means inside.
            const float lx = (fdx * ct + fdy * st) / major;
            const float ly = (fdy * ct - fdx * st) / minor;
            const float r2 = lx * lx + ly * ly;
            if (r2 > 1.0f) continue;
            const float ax = std::fabs(lx), ay = std::fabs(ly);
            // Eight wedges of 45 degrees in the scaled space: (0.6, 0.2) falls in sector 4 and
            // (-0.6, -0.2) in sector 0. Only the partition matters, as the later loops treat all
            // sectors alike. The centre pixel belongs to sector 5 alone.
            int sector;
            if (lx >= 0.0f && ly >= 0.0f) {
              sector = ay < ax ? 4 : 5;
            } else if (lx < 0.0f && ly >= 0.0f) {
              sector = ay > ax ? 6 : 7;
            } else if (lx < 0.0f) {
              sector = ay < ax ? 0 : 1;
            } else {
              sector = ay > ax ? 2 : 3;
            }
            // Falls from 1 at the centre to 0.5 on the rim; halfway out it is 0.75.
            const float w = 0.5f * (1.0f + std::max(1.0f - std::sqrt(r2), 0.0f));
            const uint8_t* px = &frame[(static_cast<size_t>(sy) * width + static_cast<size_t>(sx)) * 4];
            auto& sa = acc[sector];
            for (int ch = 0; ch < 3; ++ch) {
              const float v = px[ch];
              sa[ch] += w * v;
              sa[3 + ch] += w * v * v;
            }
            sa[6] += w;
          }
        }
        std::array<std::array<float, 3>, 8> means{};
        std::array<float, 8> bases{};
        float min_base = INFINITY;
        for (int k = 0; k < 8; ++k) {
          const float wsum = acc[k][6];
          // Near a corner of the frame a whole sector can lie outside; it has no mean and is
          // skipped here and in the blend below.
          if (!(wsum > 0.0f)) continue;
          // Starting at 1 keeps the divisor of the later ratio above 0 even for a sector of one
          // flat colour.
          float base = 1.0f;
          for (int ch = 0; ch < 3; ++ch) {
            means[k][ch] = acc[k][ch] / wsum;
            // Variance as the mean of squares minus the square of the mean, added over the
            // channels. Rounding can push it slightly below 0, hence the max.
            base += std::max(acc[k][3 + ch] / wsum - means[k][ch] * means[k][ch], 0.0f);
          }
          bases[k] = base;
          min_base = std::min(min_base, base);
        }
        const uint8_t* sp = &frame[i * 4];
        const std::array<float, 3> src = {float(sp[0]), float(sp[1]), float(sp[2])};
        std::array<float, 3> rgb = src;
        float wtotal = 0.0f;
        std::array<float, 3> sum{};
        for (int k = 0; k < 8; ++k) {
          if (!(acc[k][6] > 0.0f)) continue;
          // The most uniform sector weighs 1 and busier ones less. Bases of 10 and 40 with
          // sharpness 2 give weights 1 and 0.0625; sharpness 0 gives a plain average of the sector
          // means.
          const float aw = std::pow(min_base / bases[k], p.sharpness);
          wtotal += aw;
          for (int ch = 0; ch < 3; ++ch) sum[ch] += aw * means[k][ch];
        }
        if (wtotal > 0.0f) {
          for (int ch = 0; ch < 3; ++ch) rgb[ch] = sum[ch] / wtotal;
        }
        // The unfiltered pixel goes along because the shading restores part of its tint.
        if (oil) rgb = oil_paint(rgb, src, float(x), float(y), theta, aniso, p);
        uint8_t* op = &out[i * 4];
        for (int ch = 0; ch < 3; ++ch) {
          op[ch] = static_cast<uint8_t>(clampf(std::round(std::min(rgb[ch], 255.0f)), 0.0f, 255.0f));
        }
        // Alpha is copied through and takes no part in the sector sums.
        op[3] = sp[3];
      }
    }
  });
  return out;
}

// The frame enters the key only as a hash of its length, bytes and sides. Sigma is rounded to
// hundredths, so 1.0 and 1.004 both become 100 and share one tensor.
TensorCacheKey tensor_cache_key(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                float sigma) {
  base::SipHasher h;
  h.write_u64(frame.size());
  h.write_bytes(frame);
  h.write_u64(width);
  h.write_u64(height);
  const float centi = std::round(sigma * 100.0f);
  return TensorCacheKey{h.finish(), centi < 0.0f ? 0u : runtime::saturate_u32(centi), width,
                        height};
}

// Only looks: the entry is not moved to the back, and it may be evicted as soon as the lock is
// released.
bool structure_tensor_cached(const TensorCacheKey& key) {
  TensorCache& c = tensor_cache();
  std::lock_guard lock(c.mutex);
  return std::ranges::any_of(c.entries, [&](const auto& e) { return e.first == key; });
}

// The lock is not held while a tensor is computed, so threads with the same frame may do the work
// twice but don't wait for each other. The filter runs on a local copy of the tensor.
std::vector<uint8_t> anisotropic_kuwahara_cpu_pass(std::span<const uint8_t> frame,
                                                  const KuwaharaResolved& r) {
  const uint32_t width = r.pass.width, height = r.pass.height;
  const TensorCacheKey key = tensor_cache_key(frame, width, height, r.tensor_sigma);
  StructureTensor tensor;
  if (!cache_lookup(key, tensor)) {
    tensor = compute_structure_tensor(frame, width, height, r.tensor_sigma);
    cache_store(key, tensor);
  }
  return anisotropic_kuwahara_pass(frame, tensor, r.pass);
}

std::expected<gpu::LayerBuffer, std::string> anisotropic_kuwahara_encode(
    const gpu::GpuContext& ctx, const gpu::LayerBuffer& input, const KuwaharaResolved& r) {
  const uint32_t width = r.pass.width, height = r.pass.height;
  auto pipelines = gpu::shared_kuwahara_pipelines();
  if (!pipelines) return std::unexpected(pipelines.error());
  // The three tensor planes are three frames' worth of floats.
  if (width > UINT32_MAX / 3) {
    return std::unexpected(std::string("anisotropic kuwahara: frame too wide for the GPU"));
  }
  // Relies on the width test above: only then can `width * 3` not wrap around.
  if (auto fits = gpu::check_frame_binding(ctx, "anisotropic kuwahara", width * 3, height); !fits) {
    return std::unexpected(fits.error());
  }
  const AnisotropicParams& a = r.pass;
  gpu::KuwaharaParams block;
  block.width = width;
  block.height = height;
  block.radius_i = a.radius_i;
  block.kernel_radius = a.kernel_radius;
  block.sharpness = a.sharpness;
  block.eccentricity = a.eccentricity;
  block.oil_strength = a.oil_strength;
  block.stroke_scale = a.stroke_scale;
  block.bristle_contrast = a.bristle_contrast;
  block.impasto_depth = a.impasto_depth;
  block.specular_intensity = a.specular_intensity;
  block.ambient_light = a.ambient_light;
  // Must stay the same formula as in `compute_structure_tensor`, or the CPU and GPU tensors would
  // differ. The weight array is built from this radius and holds 2 * blur_radius + 1 values, 13
  // for sigma 2.
  block.blur_radius = runtime::saturate_u32(std::ceil(3.0f * r.tensor_sigma));
  const std::vector<float> weights = tensor_blur_weights(block.blur_radius, r.tensor_sigma);
  return gpu::encode_kuwahara(*pipelines, ctx, block, input, weights);
}

// Uploads, encodes and reads back one iteration. Any failure becomes an empty result without its
// reason, which tells the caller to use the CPU.
std::optional<std::vector<uint8_t>> anisotropic_kuwahara_gpu_pass(std::span<const uint8_t> frame,
                                                                  const KuwaharaResolved& r) {
  const uint32_t width = r.pass.width, height = r.pass.height;
  if (frame.size() != size_t{width} * height * 4) return std::nullopt;
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  const gpu::GpuContext& ctx = **context;
  // The encoder repeats these checks; making them here spares the upload of a frame that cannot
  // fit.
  if (width > UINT32_MAX / 3 || !gpu::check_frame_binding(ctx, "anisotropic kuwahara", width * 3, height)) {
    return std::nullopt;
  }
  const gpu::LayerBuffer input = gpu::upload_layer_buffer(ctx, frame);
  auto out = anisotropic_kuwahara_encode(ctx, input, r);
  if (!out) return std::nullopt;
  auto bytes = gpu::read_back_layer_buffer(ctx, *out, gpu::frame_buffer_size(width, height), width,
                                          height);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<std::vector<uint8_t>, std::string> apply_anisotropic_kuwahara(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const AnisotropicKuwaharaParameters& params) {
  // Computed in 64 bits: a 65536x65536 frame expects 17179869184 bytes, which 32 bits cannot hold.
  const uint64_t expected = uint64_t{width} * height * 4;
  if (pixels.size() != expected) {
    return std::unexpected("Image data size mismatch: expected " + std::to_string(expected) +
                           " bytes (" + std::to_string(width) + "x" + std::to_string(height) +
                           " RGBA), got " + std::to_string(pixels.size()) + " bytes");
  }
  std::vector<uint8_t> work(pixels.begin(), pixels.end());
  // Comes after the size check, so an empty frame that still carries bytes is an error.
  if (width == 0 || height == 0) return work;
  const KuwaharaResolved r = resolve_anisotropic_kuwahara(params, width, height);
  QV_TRACE(kKuwaharaTarget, "resolved anisotropic kuwahara spatial units",
           {"kernel_radius", r.pass.kernel_radius}, {"tensor_blur_sigma", r.tensor_sigma});
  // Every pass filters the previous result with the same radii, and one call may mix GPU and CPU
  // passes.
  for (uint32_t pass = 0; pass < r.iterations; ++pass) {
    // GPU first on every pass; any GPU failure runs this pass on the CPU.
    if (auto gpu = anisotropic_kuwahara_gpu_pass(work, r)) {
      work = std::move(*gpu);
      continue;
    }
    work = anisotropic_kuwahara_cpu_pass(work, r);
  }
  return work;
}

}  // namespace quorvane::effects
