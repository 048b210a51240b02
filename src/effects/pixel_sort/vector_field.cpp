/*
 * Evaluates a direction at a point of the frame for the different field kinds, and follows those
 * directions to yield the pixels a line crosses. The variant overload of `sample` dispatches to
 * the overload for the stored kind, and a snapped field calls back into it for the field it wraps.
 * A near-zero vector is the shared signal for "no direction here": the walker's `reset` refuses a
 * seed on it. `make_field_walker` resolves the kind once and keeps a reference into the caller's
 * field, after which `reset` must precede `next`. Separately, `compute_image_gradient` turns
 * packed pixels into the kind of vector grid that the image-derived field interpolates.
 */
#include "effects/pixel_sort/vector_field.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "effects/pixel_sort/field_walk.h"
#include "effects/runtime/parallel.h"

namespace quorvane::effects {

namespace rt = quorvane::effects::runtime;

namespace {

// Gives the zero vector, not a unit one, when the length is under 1e-6. The negated comparison
// also sends a NaN length there, so NaN components do not reach the callers.
FieldVector normalise(float vx, float vy) {
  const float len = std::sqrt(vx * vx + vy * vy);
  if (!(len >= 1e-6f)) return {};
  return {vx / len, vy / len};
}

// A float converted to a signed 32-bit integer with saturation, NaN as 0.
int32_t saturate_i32(float v) {
  if (std::isnan(v)) return 0;
  // Converting an out-of-range float to an integer is undefined, so both ends are tested first.
  // The upper test uses 2^31 because the largest int32 has no exact float form.
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

float major_side(uint32_t w, uint32_t h) { return static_cast<float>(std::max(w, h)); }

// Blends the four stored values round (x, y), given in grid units. With gw = 4, x = 2.25 mixes
// columns 2 and 3 with fx = 0.25; x = -3 clamps to column 0 with fx = 0, and x = 10 to column 3,
// so points outside take the edge value. An empty grid, or one with fewer entries than gw × gh,
// yields zero.
template <class Value>
Value bilinear(const std::vector<Value>& grid, uint32_t gw, uint32_t gh, float x, float y) {
  if (gw == 0 || gh == 0 || grid.size() < static_cast<size_t>(gw) * gh) return {};
  const int64_t x0 = std::clamp<int64_t>(saturate_i32(std::floor(x)), 0, static_cast<int64_t>(gw) - 1);
  const int64_t y0 = std::clamp<int64_t>(saturate_i32(std::floor(y)), 0, static_cast<int64_t>(gh) - 1);
  const int64_t x1 = std::min<int64_t>(x0 + 1, gw - 1), y1 = std::min<int64_t>(y0 + 1, gh - 1);
  const float fx = std::clamp(x - static_cast<float>(x0), 0.0f, 1.0f);
  const float fy = std::clamp(y - static_cast<float>(y0), 0.0f, 1.0f);
  const auto g = [&](int64_t i, int64_t j) { return grid[static_cast<size_t>(j) * gw + static_cast<size_t>(i)]; };
  const Value a = g(x0, y0), b = g(x1, y0), c = g(x0, y1), d = g(x1, y1);
  const Value top{a.x + (b.x - a.x) * fx, a.y + (b.y - a.y) * fx};
  const Value bottom{c.x + (d.x - c.x) * fx, c.y + (d.y - c.y) * fx};
  return {top.x + (bottom.x - top.x) * fy, top.y + (bottom.y - top.y) * fy};
}

}  // namespace

// Holds the octave count to 1..8, so 0 still gives one source. The amplitudes 0.5, 0.25, … are
// summed here and must match those in `sum`: three octaves total 0.875, so scale_ is about 1.143.
OctaveNoise::OctaveNoise(uint32_t seed, uint32_t octaves) {
  const uint32_t n = std::clamp<uint32_t>(octaves, 1, 8);
  sources_.reserve(n);
  double total = 0.0, a = 0.5;
  for (uint32_t i = 0; i < n; ++i) {
    sources_.emplace_back(seed + i);
    total += a;
    a *= 0.5;
  }
  scale_ = 1.0 / total;
}

double OctaveNoise::sum(double u, double v) const {
  constexpr double lacunarity = 2.0943951023931953;
  double px = u, py = v, a = 0.5, s = 0.0;
  for (const PerlinNoise& n : sources_) {
    s += n.at(px, py) * a;
    px *= lacunarity;
    py *= lacunarity;
    a *= 0.5;
  }
  return s * scale_;
}

// Adds one radial term per pole, each falling off as 1 / distance. A negative factor points the
// term towards its pole and a positive one away from it, so Opposite runs from b to a. Holding the
// squared distance to at least 1 avoids dividing by zero on a pole.
FieldVector sample(const DipoleField& f, float x, float y, uint32_t w, uint32_t h) {
  const float W = static_cast<float>(w), H = static_cast<float>(h);
  const float ax = x - f.ax * W, ay = y - f.ay * H, bx = x - f.bx * W, by = y - f.by * H;
  float sa = -1.0f, sb = 1.0f;
  if (f.sign == DipoleSign::Same) sb = -1.0f;
  if (f.sign == DipoleSign::BothAttract) sa = 1.0f;
  const float da = std::max(ax * ax + ay * ay, 1.0f), db = std::max(bx * bx + by * by, 1.0f);
  return normalise(sa * ax / da + sb * bx / db, sa * ay / da + sb * by / db);
}

// Takes central differences of the noise one pixel to each side, then turns the gradient a quarter
// so that lines follow constant noise. Missing noise or a flat spot gives zero, which stops a
// walk.
FieldVector sample(const PerlinContourField& f, float x, float y, uint32_t, uint32_t) {
  if (!f.noise) return {};
  const float fs = std::max(f.feature_size, 1.0f);
  const auto n = [&](float a, float b) {
    return static_cast<float>(f.noise->sum(static_cast<double>(a / fs), static_cast<double>(b / fs)));
  };
  const float gx = (n(x + 1.0f, y) - n(x - 1.0f, y)) * 0.5f;
  const float gy = (n(x, y + 1.0f) - n(x, y - 1.0f)) * 0.5f;
  return normalise(-gy, gx);
}

// Starts from a uniform unit flow and adds swirls spaced along a line through the frame centre,
// shifted sideways by the offset. The lower bounds on spacing and radius keep the divisions finite
// and the number of swirls limited.
FieldVector sample(const KarmanField& f, float x, float y, uint32_t w, uint32_t h) {
  const float W = static_cast<float>(w), H = static_cast<float>(h), major = major_side(w, h);
  const float sp = std::max(f.spacing * major, 4.0f), R = std::max(f.radius * major, 2.0f), r2 = R * R;
  const float c = std::cos(f.angle), s = std::sin(f.angle);
  float vx = c, vy = s;
  const float off = f.offset * major;
  const float lx = W / 2.0f - s * off, ly = H / 2.0f + c * off;
  // Enough swirls to cover half the frame diagonal to either side, plus two spare. For 800 × 600
  // and spacing 0.15, sp = 120 and 500 / 120 rounds up to 5, so k runs from -7 to 7.
  const int64_t n = saturate_i32(std::ceil(0.5f * std::sqrt(W * W + H * H) / sp));
  for (int64_t k = -(n + 2); k <= n + 2; ++k) {
    const float along = static_cast<float>(k) * sp;
    const float rx = x - (lx + c * along), ry = y - (ly + s * along);
    const float d2 = rx * rx + ry * ry;
    // Beyond three radii the weight is below exp(-9), about 0.0001, so the swirl is skipped before
    // the costly exponential.
    if (d2 > 9.0f * r2) continue;
    // Neighbouring swirls turn opposite ways. Comparing the remainder with 0 also works for
    // negative k, where an odd k leaves -1.
    const float spin = (k % 2 == 0) ? 1.0f : -1.0f;
    const float e = std::exp(-d2 / r2) * f.strength;
    vx += -ry * spin * e;
    vy += rx * spin * e;
  }
  return normalise(vx, vy);
}

FieldVector sample(const FlowObstacleField& f, float x, float y, uint32_t w, uint32_t h) {
  const float R = std::max(f.radius * major_side(w, h), 1.0f);
  const float rx = x - f.centre_x * static_cast<float>(w), ry = y - f.centre_y * static_cast<float>(h);
  const float rho2 = rx * rx + ry * ry;
  // Past this test rho2 is at least R², hence at least 1, so the divisions below are defined.
  if (R * R > rho2) return {};
  const float ux = std::cos(f.angle), uy = std::sin(f.angle);
  const float k = R * R / rho2, cv = (rx * rx - ry * ry) / rho2, xy = 2.0f * rx * ry / rho2;
  // With angle 0, the point (R, 0) from the centre has k = 1 and cv = 1, so the flow cancels to
  // zero there; at (0, R) cv = -1 gives (2, 0), which is normalised to (1, 0) along the surface.
  return normalise(ux * (1.0f - k * cv) - uy * k * xy, uy * (1.0f + k * cv) - ux * k * xy);
}

FieldVector sample(const SpiralField& f, float x, float y, uint32_t w, uint32_t h) {
  const float dx = x - f.centre_x * static_cast<float>(w), dy = y - f.centre_y * static_cast<float>(h);
  const float r2 = dx * dx + dy * dy;
  if (!(r2 >= 1.0f)) return {};
  const float r = std::sqrt(r2), rx = dx / r, ry = dy / r;
  // std::clamp does not replace a NaN, so it is mapped to 0 first, which means plain circles.
  const float tightness = std::isnan(f.tightness) ? 0.0f : std::clamp(f.tightness, -2.0f, 2.0f);
  // Tightness times π/4 is the angle between the circle's tangent and the path: 1 leans 45°
  // outward, and 2 is purely radial.
  const float p = tightness * 0.7853982f;
  return normalise(std::cos(p) * -ry + std::sin(p) * rx, std::cos(p) * rx + std::sin(p) * ry);
}

FieldVector sample(const VortexField& f, float x, float y, uint32_t w, uint32_t h) {
  float vx = 0.0f, vy = 0.0f;
  for (const Vortex& v : f.vortices) {
    const float dx = x - v.x * static_cast<float>(w), dy = y - v.y * static_cast<float>(h);
    // The added 1 keeps the division defined at a vortex centre, where that vortex contributes
    // nothing.
    const float d = dx * dx + dy * dy + 1.0f;
    vx += v.strength * -dy / d;
    vy += v.strength * dx / d;
  }
  return normalise(vx, vy);
}

// Missing noise falls back to a horizontal direction here, unlike the contour field, so walks
// still advance.
FieldVector sample(const PerlinField& f, float x, float y, uint32_t, uint32_t) {
  if (!f.noise) return {1.0f, 0.0f};
  const float fs = std::max(f.feature_size, 1.0f);
  const float angle = static_cast<float>(f.noise->sum(static_cast<double>(x / fs), static_cast<double>(y / fs))) *
                      std::numbers::pi_v<float> * 2.0f;
  return {std::cos(angle), std::sin(angle)};
}

// The stored vectors are returned without normalising, and x and y index the grid directly: the
// frame size does not rescale them.
FieldVector sample(const GridField& f, float x, float y, uint32_t, uint32_t) {
  return bilinear(f.vectors, f.width, f.height, x, y);
}

FieldVector sample(const ImageDerivedField& f, float x, float y, uint32_t, uint32_t) {
  // Interpolating before normalising lets strong gradients outweigh weak ones between pixels, and
  // opposing gradients can cancel to the zero result below.
  const FieldVector g = bilinear(f.gradients, f.width, f.height, x, y);
  const float len2 = g.x * g.x + g.y * g.y;
  if (!(len2 >= 1e-12f)) return {};
  const float len = std::sqrt(len2);
  if (f.isophote) return {-g.y / len, g.x / len};
  return {g.x / len, g.y / len};
}

FieldVector sample(const SnappedField& f, float x, float y, uint32_t w, uint32_t h) {
  if (!f.inner) return {};
  const FieldVector v = sample(*f.inner, x, y, w, h);
  if (!(v.x * v.x + v.y * v.y >= 1e-6f)) return v;
  const float m = static_cast<float>(f.directions >= 3 ? f.directions : 2);
  const float bucket = 6.2831855f / m;
  // With 4 directions the bucket is 90°, so a vector at 50° gives round(0.56) = 1 and becomes 90°.
  // With 2, only left and right remain.
  const float k = std::round(std::atan2(v.y, v.x) / bucket);
  return {std::cos(k * bucket), std::sin(k * bucket)};
}

FieldVector sample(const CustomField& f, float x, float y, uint32_t w, uint32_t h) {
  // Calling an empty std::function would throw, so a missing operation reads as a zero field.
  return f.sample ? f.sample(x, y, w, h) : FieldVector{};
}

FieldVector sample(const VectorField& f, float x, float y, uint32_t w, uint32_t h) {
  return std::visit([&](const auto& kind) { return sample(kind, x, y, w, h); }, f.kind);
}

VectorField snapped(VectorField inner, uint32_t directions) {
  return VectorField{SnappedField{directions, std::make_shared<const VectorField>(std::move(inner))}};
}

namespace {

// One instance per field kind, so the kind is looked at once per trace, not per slope.
template <class Kind>
class KindWalker final : public StreamlineWalker {
 public:
  KindWalker(const Kind& field, uint32_t w, uint32_t h) : field_(field), w_(w), h_(h) {}

  // Restarts the whole walk state, so one walker can serve many seeds. The sign does not affect
  // the returned test, which looks only at the vector's length.
  bool reset(uint32_t x, uint32_t y, float sign) override {
    px_ = static_cast<float>(x) + 0.5f;
    py_ = static_cast<float>(y) + 0.5f;
    sign_ = sign;
    cx_ = static_cast<int64_t>(x);
    cy_ = static_cast<int64_t>(y);
    pending_.clear();
    head_ = 0;
    // Widened to 64 bits before adding, so large frame sides cannot wrap the step budget.
    budget_ = 4 * (static_cast<uint64_t>(w_) + h_);
    const FieldVector v = sample(field_, px_, py_, w_, h_);
    return v.x * v.x + v.y * v.y >= 1e-6f;
  }

  // Hands out queued pixels first and integrates only when the queue is empty. The seed pixel is
  // not returned by this method; the caller already has it.
  std::optional<StreamlinePixel> next() override {
    if (head_ < pending_.size()) return pending_[head_++];
    pending_.clear();
    head_ = 0;
    while (true) {
      if (budget_ == 0) return std::nullopt;
      --budget_;
      const auto np = rk4_step_of(field_, px_, py_, sign_ * 0.5f, w_, h_);
      if (!np) return std::nullopt;
      px_ = np->x;
      py_ = np->y;
      const int64_t nx = saturate_i32(std::floor(px_)), ny = saturate_i32(std::floor(py_));
      // A half-pixel step often stays in the same cell: from x = 3.5 to 3.9 yields no pixel, so
      // the loop steps again. Each try still costs budget, which ends a walk that circles inside
      // one pixel.
      if (nx == cx_ && ny == cy_) continue;
      const bool left = line_to(nx, ny);
      cx_ = nx;
      cy_ = ny;
      // Pixels queued before the line left the frame are still delivered; the exit test comes
      // after this.
      if (!pending_.empty()) return pending_[head_++];
      if (left || budget_ == 0) return std::nullopt;
    }
  }

 private:
  // Queues the Bresenham pixels after the current cell up to (nx, ny); true when the line
  // reached a pixel outside the frame (it stops there).
  bool line_to(int64_t nx, int64_t ny) {
    return !bresenham_cells(cx_, cy_, nx, ny, [&](int64_t x, int64_t y) {
      if (x < 0 || y < 0 || x >= w_ || y >= h_) return false;
      pending_.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y)});
      return true;
    });
  }

  // Refers to the alternative stored inside the caller's variant, so assigning another kind to
  // that field during a walk would also invalidate it.
  const Kind& field_;
  uint32_t w_, h_;
  float px_ = 0.0f, py_ = 0.0f, sign_ = 1.0f;
  int64_t cx_ = 0, cy_ = 0;
  uint64_t budget_ = 0;
  std::vector<StreamlinePixel> pending_;
  // Index of the next unread entry of pending_; entries before it have been handed out.
  size_t head_ = 0;
};

}  // namespace

std::unique_ptr<StreamlineWalker> make_field_walker(const VectorField& field, uint32_t width, uint32_t height) {
  return std::visit(
      [&](const auto& kind) -> std::unique_ptr<StreamlineWalker> {
        using Kind = std::decay_t<decltype(kind)>;
        return std::make_unique<KindWalker<Kind>>(kind, width, height);
      },
      field.kind);
}

std::optional<FieldVector> rk4_step(const VectorField& field, float x, float y, float h, uint32_t width,
                                    uint32_t height) {
  return std::visit([&](const auto& kind) { return rk4_step_of(kind, x, y, h, width, height); }, field.kind);
}

// Weights are divided by their sum, so blurring a flat area keeps its brightness. Radius 1 with
// sigma 1 gives about 0.274, 0.452, 0.274. The floor under sigma² avoids dividing by zero and
// leaves practically all weight on the centre.
std::vector<float> build_gaussian_kernel(uint64_t radius, float sigma) {
  std::vector<float> k(2 * radius + 1);
  const float denom = 2.0f * std::max(sigma * sigma, 1e-6f);
  float total = 0.0f;
  for (uint64_t i = 0; i < k.size(); ++i) {
    const float d = static_cast<float>(i) - static_cast<float>(radius);
    k[i] = std::exp(-d * d / denom);
    total += k[i];
  }
  for (float& v : k) v /= total;
  return k;
}

// Runs in stages: luminance, optional blur across rows and then columns, then differences. Returns
// an empty vector for an empty frame or too few pixels, which `bilinear` then reads as zero
// everywhere.
std::vector<FieldVector> compute_image_gradient(std::span<const uint32_t> pixels, uint32_t width, uint32_t height,
                                                float sigma) {
  const size_t n = static_cast<size_t>(width) * height;
  if (n == 0 || pixels.size() < n) return {};
  std::vector<float> lum(n);
  rt::parallel_ranges(n, 4096, [&](size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) {
      const uint32_t c = pixels[i];
      const float r = static_cast<float>(c & 0xFFu), g = static_cast<float>((c >> 8) & 0xFFu),
                  b = static_cast<float>((c >> 16) & 0xFFu);
      lum[i] = b * 0.0722f + (g * 0.7152f + r * 0.2126f);
    }
  });
  // A NaN sigma fails this test and leaves the luminance unblurred.
  if (sigma > 0.0f) {
    const float rf = std::ceil(3.0f * sigma);
    // Three sigmas hold nearly all of the Gaussian; sigma 2 gives radius 6 and 13 weights. The
    // huge-value branch avoids an undefined float conversion, and the limit below then cuts it
    // down.
    const uint64_t r = std::max<uint64_t>(rf >= 1.8e19f ? UINT64_MAX / 4 : static_cast<uint64_t>(rf), 1);
    // A blur far wider than the frame is held to four frame sides, so its kernel stays small.
    const uint64_t radius = std::min<uint64_t>(r, 4ull * std::max(width, height) + 1);
    const std::vector<float> k = build_gaussian_kernel(radius, sigma);
    const auto rad = static_cast<int64_t>(radius);
    rt::parallel_ranges(height, 8, [&](size_t first, size_t end) {
      std::vector<float> row(width);
      for (size_t y = first; y < end; ++y) {
        float* line = lum.data() + y * width;
        // The row is written back in place, so the sums must read from a copy or they would pick
        // up pixels already blurred.
        std::copy(line, line + width, row.begin());
        for (int64_t x = 0; x < width; ++x) {
          float s = 0.0f;
          for (int64_t j = 0; j <= 2 * rad; ++j) s += k[j] * row[std::clamp<int64_t>(x + j - rad, 0, width - 1)];
          line[x] = s;
        }
      }
    });
    // The column pass reads rows that other ranges may be overwriting, so it needs a full copy of
    // the row-blurred plane.
    const std::vector<float> plane = lum;
    rt::parallel_ranges(height, 8, [&](size_t first, size_t end) {
      for (size_t y = first; y < end; ++y) {
        for (int64_t x = 0; x < width; ++x) {
          float s = 0.0f;
          for (int64_t j = 0; j <= 2 * rad; ++j) {
            const int64_t yy = std::clamp<int64_t>(static_cast<int64_t>(y) + j - rad, 0, height - 1);
            s += k[j] * plane[static_cast<size_t>(yy) * width + static_cast<size_t>(x)];
          }
          lum[y * width + static_cast<size_t>(x)] = s;
        }
      }
    });
  }
  std::vector<FieldVector> out(n);
  rt::parallel_ranges(height, 8, [&](size_t first, size_t end) {
    for (size_t y = first; y < end; ++y) {
      // At a border the missing neighbour is the pixel itself, while the factor stays 0.5: values
      // 10, 14, 20 give 2 at the first pixel and 5 at the second. A frame one pixel wide or high
      // has no gradient along that axis.
      const size_t up = y == 0 ? 0 : y - 1, down = std::min<size_t>(y + 1, height - 1);
      for (size_t x = 0; x < width; ++x) {
        const size_t l = x == 0 ? 0 : x - 1, r = std::min<size_t>(x + 1, width - 1);
        out[y * width + x] = {(lum[y * width + r] - lum[y * width + l]) * 0.5f,
                              (lum[down * width + x] - lum[up * width + x]) * 0.5f};
      }
    }
  });
  return out;
}

}  // namespace quorvane::effects
