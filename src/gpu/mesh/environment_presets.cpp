/*
 * Paints named lighting presets into equirectangular float images and resamples such images to
 * other sizes. A preset is a list of terms; for each pixel centre the shapes of the terms are
 * evaluated at (u, v), light terms are summed and flags then dim the sum. Across the image u wraps
 * around, while v runs from the top pole at 0 to the bottom pole at 1 and does not wrap. Both the
 * shapes and the bilinear sampler keep to that, so the left and right edges join without a seam.
 */
#include "gpu/mesh/environment_presets.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace quorvane::gpu {

namespace {

// Every shape but `flag` adds light; a flag scales the light of the whole preset.
enum class Shape { base, sky, ground, horizon, panel, lobe, stripes_panel, flag };

// A band is {centre, inner edge, outer edge}; a lobe uses {centre, σ} of each axis.
struct Term {
  Shape shape;
  std::array<float, 3> u{}, v{};
  std::array<float, 3> rgb{};  // for a flag: {k}
};

struct Preset {
  std::string_view name;
  std::vector<Term> terms;
};

Term base(float r, float g, float b) { return {Shape::base, {}, {}, {r, g, b}}; }
Term sky(float r, float g, float b) { return {Shape::sky, {}, {}, {r, g, b}}; }
Term ground(float r, float g, float b) { return {Shape::ground, {}, {}, {r, g, b}}; }
Term horizon(float r, float g, float b) { return {Shape::horizon, {}, {}, {r, g, b}}; }
Term panel(std::array<float, 3> u, std::array<float, 3> v, float r, float g, float b) {
  return {Shape::panel, u, v, {r, g, b}};
}
// `shape_value` divides by `su` and `sv`, so neither may be zero; the third element of each axis
// is unused.
Term lobe(float cu, float su, float cv, float sv, float r, float g, float b) {
  return {Shape::lobe, {cu, su, 0}, {cv, sv, 0}, {r, g, b}};
}
Term stripes(std::array<float, 3> u, std::array<float, 3> v, float r, float g, float b) {
  return {Shape::stripes_panel, u, v, {r, g, b}};
}
// `k` is the share of light removed at full strength: 0.74 leaves 0.26 in the middle of the flag.
Term flag(float k, std::array<float, 3> u, std::array<float, 3> v) {
  return {Shape::flag, u, v, {k, 0, 0}};
}

// Built on the first call and read-only afterwards. The first entry is also the fallback for an
// unknown name, so moving it changes what such names show. Colours are linear amounts that may go
// well above 1, which is why the images are kept in floats.
const std::vector<Preset>& presets() {
  static const std::vector<Preset> table = {
      {"neutral_studio",
       {base(0.022f, 0.024f, 0.03f), horizon(0.12f, 0.13f, 0.17f),
        panel({0.91f, 0.016f, 0.024f}, {0.44f, 0.2f, 0.208f}, 5.4f, 5.8f, 7),
        panel({0.5f, 0.22f, 0.234f}, {0.13f, 0.035f, 0.049f}, 2.2f, 2.35f, 2.7f),
        panel({0.72f, 0.085f, 0.107f}, {0.48f, 0.29f, 0.312f}, 2.6f, 2.9f, 3.6f),
        panel({0.18f, 0.06f, 0.078f}, {0.42f, 0.27f, 0.288f}, 8.2f, 7.8f, 7.2f),
        flag(0.74f, {0.47f, 0.055f, 0.067f}, {0.52f, 0.32f, 0.332f})}},
      {"neon_city",
       {base(0.012f, 0.008f, 0.025f),
        panel({0.88f, 0.014f, 0.022f}, {0.54f, 0.18f, 0.188f}, 8, 2.7f, 0.5f),
        panel({0.48f, 0.19f, 0.2f}, {0.18f, 0.025f, 0.035f}, 2.8f, 0.52f, 5.8f),
        panel({0.72f, 0.032f, 0.044f}, {0.43f, 0.31f, 0.322f}, 0.32f, 9.5f, 13),
        panel({0.12f, 0.025f, 0.035f}, {0.47f, 0.29f, 0.3f}, 12, 0.48f, 6.4f),
        stripes({0.5f, 0.46f, 0.5f}, {0.46f, 0.17f, 0.21f}, 0.9f, 1.1f, 1.7f)}},
      {"cool_gallery",
       {base(0.12f, 0.16f, 0.24f), horizon(0.16f, 0.2f, 0.3f),
        lobe(0.68f, 0.1f, 0.44f, 0.28f, 1.5f, 1.9f, 2.8f),
        lobe(0.22f, 0.08f, 0.38f, 0.25f, 3.8f, 4.4f, 5.8f)}},
      {"moonlit_blue",
       {base(0.008f, 0.014f, 0.035f), horizon(0.02f, 0.04f, 0.1f),
        lobe(0.12f, 0.035f, 0.42f, 0.22f, 0.18f, 0.42f, 1.35f),
        lobe(0.62f, 0.02f, 0.24f, 0.028f, 4.8f, 6.2f, 9)}},
      {"product_softbox",
       {base(0.026f, 0.028f, 0.034f), horizon(0.12f, 0.13f, 0.16f),
        panel({0.91f, 0.014f, 0.026f}, {0.39f, 0.19f, 0.202f}, 2.8f, 3, 3.35f),
        panel({0.48f, 0.19f, 0.208f}, {0.12f, 0.028f, 0.046f}, 1.35f, 1.42f, 1.62f),
        panel({0.72f, 0.045f, 0.065f}, {0.46f, 0.23f, 0.25f}, 1.9f, 2.1f, 2.5f),
        panel({0.16f, 0.058f, 0.08f}, {0.43f, 0.28f, 0.302f}, 3.8f, 3.6f, 3.3f),
        panel({0.52f, 0.46f, 0.485f}, {0.79f, 0.045f, 0.07f}, 0.38f, 0.36f, 0.32f),
        lobe(0.82f, 0.08f, 0.48f, 0.2f, 0.05f, 0.16f, 0.32f),
        lobe(0.34f, 0.1f, 0.56f, 0.23f, 0.28f, 0.17f, 0.08f),
        flag(0.88f, {0.43f, 0.06f, 0.072f}, {0.52f, 0.34f, 0.352f})}},
      {"dark_studio",
       {base(0.012f, 0.014f, 0.02f), horizon(0.04f, 0.045f, 0.07f),
        lobe(0.78f, 0.025f, 0.38f, 0.18f, 0.7f, 0.9f, 1.5f),
        lobe(0.18f, 0.035f, 0.46f, 0.26f, 5.6f, 5.2f, 4.8f)}},
      {"warm_sunset",
       {base(0.16f, 0.06f, 0.08f), sky(0.34f, 0.12f, 0.22f), ground(0.12f, 0.08f, 0.12f),
        horizon(0.7f, 0.3f, 0.34f), lobe(0.76f, 0.035f, 0.52f, 0.055f, 13, 6.2f, 2.1f)}},
      {"sunrise_rim",
       {base(0.05f, 0.07f, 0.13f), horizon(0.38f, 0.24f, 0.34f),
        lobe(0.28f, 0.14f, 0.34f, 0.3f, 0.85f, 1.1f, 1.8f),
        lobe(0.82f, 0.024f, 0.5f, 0.16f, 10, 5.4f, 2)}},
      {"overcast_loft",
       {base(0.34f, 0.36f, 0.4f), sky(0.24f, 0.28f, 0.34f), horizon(0.18f, 0.2f, 0.24f),
        lobe(0.3f, 0.16f, 0.35f, 0.22f, 1.25f, 1.34f, 1.5f)}},
      {"high_key_white",
       {base(0.72f, 0.74f, 0.78f), horizon(0.28f, 0.29f, 0.32f),
        lobe(0.7f, 0.22f, 0.46f, 0.34f, 1.7f, 1.75f, 1.9f),
        lobe(0.22f, 0.2f, 0.4f, 0.32f, 2.4f, 2.45f, 2.55f)}},
      {"soft_daylight",
       {base(0.32f, 0.4f, 0.56f), sky(0.35f, 0.48f, 0.72f), ground(0.18f, 0.22f, 0.14f),
        lobe(0.72f, 0.025f, 0.29f, 0.035f, 12, 10, 7)}},
      {"dramatic_split",
       {base(0.012f, 0.014f, 0.022f), lobe(0.65f, 0.036f, 0.46f, 0.28f, 0.35f, 2.2f, 6.8f),
        lobe(0.14f, 0.032f, 0.4f, 0.3f, 7.4f, 2.8f, 0.65f)}},
  };
  return table;
}

// Uses floor so that negative input wraps as well: -0.25 gives 0.75.
double fract(double x) { return x - std::floor(x); }

// Needs `a` below `b`, since equal edges would divide by zero; halfway between them the result is
// 0.5.
double smoothstep(double a, double b, double x) {
  const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// Takes the shorter way round the image, so a band may cross the edge at u = 0. With the centre at
// 0.91 and u at 0.01, the shifted difference -0.4 wraps to 0.6 and the distance is 0.1, not 0.9.
// The value is 1 up to the inner edge and 0 from the outer edge on.
double band_u(const std::array<float, 3>& b, double u) {
  const double du = std::fabs(fract(u - b[0] + 0.5) - 0.5);
  return 1.0 - smoothstep(b[1], b[2], du);
}

// A plain distance, because going past a pole does not lead to the opposite one.
double band_v(const std::array<float, 3>& b, double v) {
  return 1.0 - smoothstep(b[1], b[2], std::fabs(v - b[0]));
}

// Gives a weight between 0 and 1 for each table entry. `cos_v` is the height of the direction,
// near 1 at the top row, 0 at the horizon and near -1 at the bottom, so sky and ground each light
// one half only.
double shape_value(const Term& t, double u, double v, double cos_v) {
  switch (t.shape) {
    case Shape::base: return 1.0;
    case Shape::sky: return std::max(cos_v, 0.0);
    case Shape::ground: return std::max(-cos_v, 0.0);
    // Falls off evenly above and below the horizon: 1 at `cos_v` 0, about 0.14 at 0.25.
    case Shape::horizon: return std::exp(-8.0 * std::fabs(cos_v));
    case Shape::panel: return band_u(t.u, u) * band_v(t.v, v);
    case Shape::lobe: {
      // Wrapped to -0.5 up to 0.5 like the distance in `band_u`, so a lobe near one side edge also
      // lights the other.
      const double su = fract(u - t.u[0] + 0.5) - 0.5;
      const double a = su / t.u[1], b = (v - t.v[0]) / t.v[1];
      return std::exp(-0.5 * (a * a + b * b));
    }
    // The cosine has 18 whole periods across u, so the stripes meet at the edge. Raising it to a
    // power thins them: a quarter period from a peak the base is 0.5 and the result about
    // 0.000004.
    case Shape::stripes_panel:
      return std::pow(0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * 18.0 * u), 18.0) *
             band_u(t.u, u) * band_v(t.v, v);
    case Shape::flag: return 1.0 - t.rgb[0] * band_u(t.u, u) * band_v(t.v, v);
  }
  return 0.0;
}

}  // namespace

// Always twice as wide as high, as an equirectangular image needs: 256x128 for tier 0, 512x256 for
// tier 1 and 1024x512 from tier 2 on.
std::array<uint32_t, 2> environment_base_size(uint32_t tier) {
  const uint32_t w = tier >= 2 ? 1024 : tier == 1 ? 512 : 256;
  return {w, w / 2};
}

EnvironmentImage evaluate_environment_preset(std::string_view name, uint32_t width,
                                             uint32_t height) {
  const auto& table = presets();
  auto it = std::find_if(table.begin(), table.end(), [&](const Preset& p) { return p.name == name; });
  const Preset& preset = it == table.end() ? table.front() : *it;
  EnvironmentImage out{width, height, {}};
  out.texels.resize(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    // Samples at pixel centres, so no row falls exactly on a pole; with a height of 2, v is 0.25
    // and 0.75.
    const double v = (y + 0.5) / height;
    const double cos_v = std::cos(std::numbers::pi * v);
    for (uint32_t x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width;
      double rgb[3] = {0, 0, 0};
      double multiplier = 1.0;
      for (const Term& t : preset.terms) {
        const double s = shape_value(t, u, v, cos_v);
        // Flags are gathered apart and applied after the sum, so their place in the list does not
        // matter and they dim the base light too.
        if (t.shape == Shape::flag) {
          multiplier *= s;
          continue;
        }
        for (int c = 0; c < 3; ++c) rgb[c] += s * t.rgb[c];
      }
      out.texels[size_t(y) * width + x] = {float(rgb[0] * multiplier), float(rgb[1] * multiplier),
                                           float(rgb[2] * multiplier), 1.0f};
    }
  }
  return out;
}

namespace {

// Blends the four texels around (u, v). The source must have nonzero sides and all its texels,
// because the column wrap takes a remainder by the width.
std::array<float, 4> sample_at(const EnvironmentImage& s, double u, double v) {
  const double wu = fract(u);
  const double cv = std::clamp(v, 0.0, 1.0);
  // Texel centres sit at half positions, hence the -0.5. At u = 0 in an image 4 wide, x is -0.5,
  // so columns -1 and 0 are mixed half and half.
  const double x = s.width * wu - 0.5, y = s.height * cv - 0.5;
  const double x0 = std::floor(x), y0 = std::floor(y);
  const double fx = x - x0, fy = y - y0;
  // Adding `w` before the second remainder lifts negative columns into range: -1 becomes 3 for a
  // width of 4.
  auto col = [&](double c) {
    const int64_t w = s.width;
    return size_t(((int64_t(c) % w) + w) % w);
  };
  // Rows stop at the first and last instead of wrapping, so near a pole both rows can be the same
  // and the blend keeps its value.
  auto row = [&](double r) { return size_t(std::clamp<int64_t>(int64_t(r), 0, int64_t(s.height) - 1)); };
  const size_t c0 = col(x0), c1 = col(x0 + 1), r0 = row(y0), r1 = row(y0 + 1);
  std::array<float, 4> out{};
  for (int k = 0; k < 4; ++k) {
    const double top = s.texels[r0 * s.width + c0][k] * (1 - fx) + s.texels[r0 * s.width + c1][k] * fx;
    const double bottom = s.texels[r1 * s.width + c0][k] * (1 - fx) + s.texels[r1 * s.width + c1][k] * fx;
    out[k] = float(top * (1 - fy) + bottom * fy);
  }
  return out;
}

}  // namespace

std::array<float, 4> sample_environment_bilinear(const EnvironmentImage& source, float u, float v) {
  return sample_at(source, u, v);
}

// Keeps the requested size even when the source is unusable, with all four channels zero, alpha
// included. At equal sizes every sample lands on a source texel centre, which reproduces the image
// to within rounding.
EnvironmentImage resample_environment_image(const EnvironmentImage& source, uint32_t width,
                                            uint32_t height) {
  EnvironmentImage out{width, height, {}};
  out.texels.resize(size_t(width) * height);
  if (source.width == 0 || source.height == 0 || source.texels.size() < size_t(source.width) * source.height) {
    return out;  // nothing to sample: zero radiance
  }
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      out.texels[size_t(y) * width + x] =
          sample_at(source, (x + 0.5) / width, (y + 0.5) / height);
    }
  }
  return out;
}

}  // namespace quorvane::gpu
