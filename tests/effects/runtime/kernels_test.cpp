/*
 * Compares the convolution, sampled blur, sharpen, pixel sampling and geometry kernels with plain
 * scalar formulas or with cases whose answer is known beforehand. Generated RGBA frames go through
 * a kernel, and the bytes are matched against a reference built in the test, mostly to the exact
 * byte. Where a kernel takes a SIMD level, the same reference is used for every level the machine
 * supports, so all levels must agree with one another too. Alpha is checked apart from colour,
 * since the blurs copy it and the geometry kernels move it with the pixel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <tbb/global_control.h>

#include "effects/runtime/convolution.h"
#include "effects/runtime/geometry_kernels.h"
#include "effects/runtime/pixel_helpers.h"
#include "effects/runtime/separable_passes.h"
#include "effects/runtime/units.h"

namespace quorvane::effects::runtime {
namespace {

// A deterministic pattern frame with varied alpha.
Bytes pattern(uint32_t w, uint32_t h, uint32_t seed = 1) {
  Bytes f(static_cast<size_t>(w) * h * 4);
  // Unsigned arithmetic wraps, so the same seed gives the same frame on every platform. A failure
  // can be repeated from the sizes alone.
  uint32_t s = seed * 2654435761u + 12345u;
  for (uint8_t& b : f) {
    s = s * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of a generator modulo 2^32 repeat after very short
    // periods.
    b = static_cast<uint8_t>(s >> 24);
  }
  return f;
}

Bytes solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
  Bytes f(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < f.size(); ++i) f[i] = px[i % 4];
  return f;
}

void expect_alpha_kept(const Bytes& in, const Bytes& out) {
  // ASSERT in a helper leaves only the helper. The calling test carries on after a failure here.
  ASSERT_EQ(in.size(), out.size());
  for (size_t i = 3; i < in.size(); i += 4) ASSERT_EQ(in[i], out[i]) << "pixel " << i / 4;
}

TEST(RuntimeConvolution, GaussianWeights) {
  // Radius 0 has a single tap of weight 1, which makes the blur an identity.
  EXPECT_EQ(gaussian_kernel_1d(0), std::vector<float>{1.0f});
  const auto w1 = gaussian_kernel_1d(1);
  ASSERT_EQ(w1.size(), 3u);
  // The weights add up to 1 (0.1065 + 0.7870 + 0.1065). Their ratio, about 0.135 = exp(-2), fits a
  // sigma of 0.5; the radius 3 values below fit a sigma of 1.
  EXPECT_NEAR(w1[0], 0.1065, 5e-5);
  EXPECT_NEAR(w1[1], 0.7870, 5e-5);
  const auto w2 = gaussian_kernel_1d(2);
  EXPECT_NEAR(w2[0], 0.0066, 5e-5);
  EXPECT_NEAR(w2[1], 0.1942, 5e-5);
  EXPECT_NEAR(w2[2], 0.5983, 5e-5);
  const auto w3 = gaussian_kernel_1d(3);
  for (auto [i, v] : {std::pair{0, 0.0044}, {1, 0.0540}, {2, 0.2420}, {3, 0.3991}}) {
    EXPECT_NEAR(w3[i], v, 5e-5);
  }
}

TEST(RuntimeConvolution, BlurMatchesScalarFormulaAndKeepsAlpha) {
  const uint32_t w = 17, h = 13;
  const Bytes src = pattern(w, h);
  const int r = 3;
  const Bytes out = convolve_rgba(src, w, h, r);
  expect_alpha_kept(src, out);
  // The reference: two rounded passes written straight from the formula.
  const auto k = gaussian_kernel_1d(r);
  auto at = [&](const Bytes& f, int x, int y, int c) {
    x = std::clamp(x, 0, static_cast<int>(w) - 1);
    y = std::clamp(y, 0, static_cast<int>(h) - 1);
    return static_cast<float>(f[(static_cast<size_t>(y) * w + x) * 4 + c]);
  };
  // The first pass is stored as rounded bytes and the second reads those bytes. Keeping floats
  // between the passes would change some results by one step.
  Bytes mid = src;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        float s = 0;
        // x is unsigned, so x - r + i wraps below zero: 0 - 3 + 0 becomes 4294967293, turns into
        // -3 as the int argument, and at() clamps it to column 0.
        for (int i = 0; i <= 2 * r; ++i) s += k[i] * at(src, x - r + i, y, c);
        mid[(y * w + x) * 4 + c] = to_byte(s);
      }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        float s = 0;
        for (int i = 0; i <= 2 * r; ++i) s += k[i] * at(mid, x, y - r + i, c);
        ASSERT_EQ(out[(y * w + x) * 4 + c], to_byte(s)) << x << "," << y << " c" << c;
      }
}

// Every instruction set's weighted passes equal the scalar sums in tap order, to the bit,
// across frame sizes that leave every kind of remainder and radii wider than the frame.
TEST(RuntimeConvolution, WeightedPassesEqualScalarSumsAtEveryLevel) {
  struct Case {
    uint32_t w, h;
    std::vector<float> weights;
  };
  const std::vector<Case> cases = {
      {1, 1, gaussian_kernel_1d(2)},   {3, 2, gaussian_kernel_1d(1)},
      {17, 13, gaussian_kernel_1d(3)}, {67, 5, gaussian_kernel_1d(20)},
      {40, 70, gaussian_kernel_1d(12)}, {9, 9, {0.25f, 0.5f, 0.25f, 0.125f}},  // even count
      {35, 3, {2.0f, -1.5f, 0.75f}},   // out-of-range sums clamp
  };
  for (const Case& c : cases) {
    const Bytes src = pattern(c.w, c.h, c.w * 31 + c.h);
    // With an even count the window leans to the left: 4 taps give r = 2 and offsets -2 to 1.
    const int64_t r = static_cast<int64_t>(c.weights.size() / 2);
    auto ref = [&](bool vertical) {
      Bytes out(src.size());
      for (int64_t y = 0; y < c.h; ++y)
        for (int64_t x = 0; x < c.w; ++x)
          for (int ch = 0; ch < 4; ++ch) {
            const size_t at = (static_cast<size_t>(y) * c.w + x) * 4 + ch;
            if (ch == 3) {
              out[at] = src[at];
              continue;
            }
            float s = 0.0f;
            // Float addition depends on its order, so a kernel has to add the taps from first to
            // last to match this sum to the bit.
            for (size_t i = 0; i < c.weights.size(); ++i) {
              const int64_t o = static_cast<int64_t>(i) - r;
              const int64_t sx = vertical ? x : std::clamp<int64_t>(x + o, 0, c.w - 1);
              const int64_t sy = vertical ? std::clamp<int64_t>(y + o, 0, c.h - 1) : y;
              s += c.weights[i] * static_cast<float>(src[(sy * c.w + sx) * 4 + ch]);
            }
            // The weights 2, -1.5, 0.75 leave the byte range both ways: pixels 255, 0, 255 sum to
            // 701.25 and become 255, while 0, 255, 0 sum to -382.5 and become 0.
            out[at] = to_byte(s);
          }
      return out;
    };
    const Bytes want_h = ref(false), want_v = ref(true);
    for (SimdLevel level : kSimdLevels) {
      // Running a level the processor lacks would stop the test with an illegal instruction.
      if (!simd_level_supported(level)) continue;
      // Starting from zeros shows whether the horizontal pass writes alpha itself.
      Bytes got(src.size(), 0);
      weighted_pass_horizontal(src.data(), c.w, c.h, c.weights, got.data(), level);
      EXPECT_EQ(got, want_h) << c.w << "x" << c.h << " level " << static_cast<int>(level);
      weighted_pass_vertical(src.data(), c.w, c.h, c.weights, got.data(), level);
      EXPECT_EQ(got, want_v) << c.w << "x" << c.h << " level " << static_cast<int>(level);
    }
  }
}

TEST(RuntimeConvolution, UnsharpMaskEqualsScalarFormulaAtEveryLevel) {
  // Small and odd pixel counts leave partial vectors, so the tail handling is compared as well as
  // the full-width loop.
  for (uint32_t pixels : {1u, 5u, 16u, 37u, 300u}) {
    const Bytes src = pattern(pixels, 1, pixels);
    const Bytes blurred = pattern(pixels, 1, pixels + 7);
    // A threshold of 300 exceeds any byte difference, so every pixel keeps its source. An amount
    // of -1 turns s + d x amount into the blurred value.
    for (auto [threshold, amount] : {std::pair{0.0f, 0.5f}, {40.0f, 2.0f}, {7.5f, -1.0f},
                                     {300.0f, 1.0f}}) {
      Bytes want(src.size());
      for (size_t i = 0; i < src.size(); i += 4) {
        float d[3], largest = 0.0f;
        for (int c = 0; c < 3; ++c) {
          d[c] = static_cast<float>(src[i + c]) - static_cast<float>(blurred[i + c]);
          largest = std::max(largest, std::fabs(d[c]));
        }
        for (int c = 0; c < 3; ++c) {
          // One decision covers the whole pixel, taken from its largest channel difference, and a
          // difference equal to the threshold still sharpens. With threshold 40 and amount 2,
          // source 100 over blurred 60 gives 100 + 40 x 2 = 180.
          want[i + c] = threshold > largest ? src[i + c] : to_byte(src[i + c] + d[c] * amount);
        }
        want[i + 3] = src[i + 3];
      }
      for (SimdLevel level : kSimdLevels) {
        if (!simd_level_supported(level)) continue;
        Bytes got(src.size(), 0);
        unsharp_pixels(src.data(), blurred.data(), pixels, threshold, amount, got.data(), level);
        EXPECT_EQ(got, want) << pixels << " px, threshold " << threshold << " level "
                             << static_cast<int>(level);
      }
    }
  }
}

TEST(RuntimeConvolution, EdgeCases) {
  const Bytes src = pattern(5, 4);
  EXPECT_EQ(convolve_rgba(src, 5, 4, 0), src);
  // A negative radius is treated like 0 and returns the source.
  EXPECT_EQ(convolve_rgba(src, 5, 4, -2), src);
  EXPECT_TRUE(convolve_rgba({}, 0, 4, 3).empty());
  // A solid frame stays solid at any radius and under any kernel with a non-zero sum.
  const Bytes flat = solid(9, 7, {40, 120, 250, 9});
  EXPECT_EQ(convolve_rgba(flat, 9, 7, 20), flat);
  // These weights add up to 16. The result is divided by that sum, otherwise 40 would come out as
  // 640 and clamp to 255.
  EXPECT_EQ(convolve_rgba_3x3(flat, 9, 7, {1, 2, 1, 2, 4, 2, 1, 2, 1}), flat);
  // One pixel wide: the horizontal pass is the identity.
  const Bytes column = pattern(1, 6);
  EXPECT_EQ(convolution_kernel_a(column, 1, 6, gaussian_kernel_1d(4)), column);
  // Identity kernel; zero-sum kernel undivided, negatives clamp to 0.
  EXPECT_EQ(convolve_rgba_3x3(src, 5, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0}), src);
  // The sum is 8 - 8 = 0, so there is nothing to divide by. On a flat frame each colour gives 8 x
  // 40 - 8 x 40 = 0, while alpha stays 9.
  const Bytes edges = convolve_rgba_3x3(flat, 9, 7, {-1, -1, -1, -1, 8, -1, -1, -1, -1});
  for (size_t i = 0; i < edges.size(); ++i) EXPECT_EQ(edges[i], i % 4 == 3 ? 9 : 0);
}

TEST(RuntimeConvolution, BoxBlurEqualsBoxConvolution) {
  const uint32_t w = 17, h = 13;
  const Bytes src = pattern(w, h, 3);
  // Nine ones with divisor 9 against a radius-1 box: both are exact 3x3 means but the box
  // rounds between its passes, so compare the box with the separable weighted passes.
  const Bytes box = box_blur(src, w, h, 2);
  // Radius 2 covers 2 x 2 + 1 = 5 pixels, so five equal weights describe the same box.
  const std::vector<float> weights(5, 1.0f / 5.0f);
  const Bytes sep = convolution_kernel_b(convolution_kernel_a(src, w, h, weights), w, h, weights);
  ASSERT_EQ(box.size(), sep.size());
  for (size_t i = 0; i < box.size(); ++i) {
    // Sum x (1/n) against the same products added tap by tap: at most one step apart.
    ASSERT_LE(std::abs(box[i] - sep[i]), 1) << i;
  }
  expect_alpha_kept(src, box);
  const Bytes mean = convolve_rgba_3x3(src, w, h, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  expect_alpha_kept(src, mean);
}

TEST(RuntimeConvolution, SampledBlurs) {
  const uint32_t w = 17, h = 13;
  const Bytes src = pattern(w, h, 5);
  // Tilt-shift: pixels inside the focus band are unchanged.
  TiltShiftValues t;
  // The values place the band around row 6. With half_width 2 it spans rows 4 to 8, which are the
  // rows compared below.
  t.px = 8;
  t.py = 6;
  t.nx = 0;
  t.ny = 1;
  t.half_width = 2;
  t.transition = 3;
  t.strength = 6;
  t.samples = 16;
  // scale is 1 / samples; the sum of 16 samples then averages back to the original brightness.
  t.scale = 1.0f / 16;
  const Bytes tilt = blur_kernel_b(src, w, h, t);
  for (uint32_t y = 4; y <= 8; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        const size_t i = (y * w + x) * 4 + c;
        ASSERT_EQ(tilt[i], src[i]);
      }
  expect_alpha_kept(src, tilt);
  // Spin: the centre pixel keeps its colour.
  const Bytes spin = blur_kernel_d(src, w, h, 8, 6, 0.1f, 0.2f, 8, 1.0f / 8);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(spin[(6 * w + 8) * 4 + c], src[(6 * w + 8) * 4 + c]);
  // Motion blur with zero span samples the pixel itself n times.
  const Bytes still = blur_kernel_a(src, w, h, 4, 0, 0, 1, 0, 0.25f);
  EXPECT_EQ(still, src);
  // Zero strength puts both samples on the pixel itself, and 2 x 0.5 restores its value.
  const Bytes zoom = blur_kernel_e(src, w, h, 8, 6, 0.0f, 2, 0.5f);
  EXPECT_EQ(zoom, src);
}

TEST(RuntimeConvolution, UnsharpMask) {
  const uint32_t w = 17, h = 13;
  const Bytes flat = solid(w, h, {100, 100, 100, 255});
  // A flat frame equals its own blur, so the difference is 0 and even amount 3 changes nothing.
  EXPECT_EQ(sharpen_cpu(flat, w, h, 3.0f, 2, 0), flat);
  const Bytes src = pattern(w, h, 9);
  // Amount 0 and radius 0 each return the source, whatever the other setting is.
  EXPECT_EQ(sharpen_cpu(src, w, h, 0.0f, 2, 0), src);
  EXPECT_EQ(sharpen_cpu(src, w, h, 1.0f, 0, 0), src);
  const Bytes blurred = convolve_rgba(src, w, h, 2);
  // A threshold of 0 is never greater than the largest difference, so no pixel is held back and
  // the plain formula applies to all of them.
  const Bytes sharp = blur_kernel_c(src, blurred, w, h, 0.0f, 1.5f);
  const Bytes held = blur_kernel_c(src, blurred, w, h, 255.0f, 1.5f);
  for (size_t i = 0; i < src.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const float s = src[i + c];
      const float d = s - blurred[i + c];
      ASSERT_EQ(sharp[i + c], to_byte(s + d * 1.5f));
    }
    ASSERT_EQ(sharp[i + 3], src[i + 3]);
  }
  EXPECT_EQ(held, src);  // no difference reaches 255 here
}

// The sharpen makes the blur's vertical pass and the mask in one go: the same bytes as the
// blurred frame followed by the mask, at every instruction set, for frames that split into
// several tiles across and down (and a last tile of odd width), and with trailing bytes
// short of a whole row.
TEST(RuntimeConvolution, SharpenEqualsMaskOfBlurredFrame) {
  struct Case {
    uint32_t w, h;
    int32_t radius;
    float amount;
    uint8_t threshold;
  };
  const std::vector<Case> cases = {
      {1, 1, 1, 0.5f, 0},     {3, 70, 2, 1.5f, 0},   {700, 37, 2, 0.5f, 0},
      {1531, 9, 6, 2.0f, 12}, {97, 65, 20, 0.3f, 3}, {2050, 3, 1, 5.0f, 255},
  };
  for (const Case& c : cases) {
    const Bytes src = pattern(c.w, c.h, c.w + c.h);
    const Bytes blurred = convolve_rgba(src, c.w, c.h, c.radius);
    const Bytes want =
        blur_kernel_c(src, blurred, c.w, c.h, static_cast<float>(c.threshold), c.amount);
    EXPECT_EQ(sharpen_cpu(src, c.w, c.h, c.amount, c.radius, c.threshold), want)
        << c.w << "x" << c.h << " r " << c.radius;
    const std::vector<float> w = gaussian_kernel_1d(c.radius);
    Bytes mid(src.size());
    // The vertical step takes this horizontal result as its input, so mid must be complete before
    // any level runs.
    weighted_pass_horizontal(src.data(), c.w, c.h, w, mid.data());
    for (SimdLevel level : kSimdLevels) {
      if (!simd_level_supported(level)) continue;
      // Filled with 7 rather than 0, so a byte the kernel skips shows up as a difference.
      Bytes got(src.size(), 7);
      vertical_pass_unsharp(mid.data(), src.data(), c.w, c.h, w, static_cast<float>(c.threshold),
                            c.amount, got.data(), level);
      EXPECT_EQ(got, want) << c.w << "x" << c.h << " r " << c.radius << " level "
                           << static_cast<int>(level);
    }
    // Bytes short of a whole pixel past the last row come out zero, as the blurred frame's do.
    Bytes ragged = src;
    ragged.insert(ragged.end(), {1, 2, 3});
    // The height claims one row more than the data holds. Only whole rows may count: if the three
    // stray bytes served as a row, the bottom edge would clamp to it and the last rows would no
    // longer equal want.
    const Bytes got = sharpen_cpu(ragged, c.w, c.h + 1, c.amount, c.radius, c.threshold);
    ASSERT_EQ(got.size(), ragged.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_EQ(Bytes(got.end() - 3, got.end()), Bytes(3, 0));
  }
}

TEST(RuntimeConvolution, ResultsDoNotDependOnThreadCount) {
  const uint32_t w = 300, h = 257;
  const Bytes src = pattern(w, h, 11);
  // Both parallel results are taken before the limit below is set, which lasts until the test
  // ends.
  const Bytes many = convolve_rgba(src, w, h, 7);
  const Bytes many_box = box_blur(src, w, h, 4);
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  EXPECT_EQ(convolve_rgba(src, w, h, 7), many);
  EXPECT_EQ(box_blur(src, w, h, 4), many_box);
}

TEST(RuntimePixelHelpers, SampleFetchAndHsl) {
  Bytes img(4 * 4 * 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      uint8_t* p = &img[(y * 4 + x) * 4];
      // The remainder binds before the addition, so rows start at 0, 100, 200 and 50. The largest
      // value is 200 + 30 = 230, which fits a byte.
      p[0] = static_cast<uint8_t>(10 * x + 100 * y % 250);
      p[1] = static_cast<uint8_t>(y * 50);
      p[2] = static_cast<uint8_t>(x * 60);
      p[3] = 255;
    }
  auto px = [&](int x, int y, int c) { return static_cast<float>(img[(y * 4 + x) * 4 + c]); };
  // Whole coordinates lie on pixel centres: x = -3 is clamped to column 0, and y = 2.5 lies midway
  // between rows 2 and 3.
  const auto s = sample_bilinear_rgba8(img.data(), img.size(), 4, 4, -3.0f, 2.5f);
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(s[c], (px(0, 2, c) + px(0, 3, c)) / 2);
  const auto corner = sample_bilinear_rgba8(img.data(), img.size(), 4, 4, 10.0f, 10.0f);
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(corner[c], px(3, 3, c));
  // Each axis is clamped separately, so (-1, 7) becomes column 0 of row 3.
  const auto f = fetch_pixel_clamped(img.data(), img.size(), 4, 4, -1, 7);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(f[c], img[(3 * 4 + 0) * 4 + c]);

  auto near3 = [](std::array<float, 3> a, std::array<float, 3> b) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-6);
  };
  near3(hsl_to_rgb(0, 1, 0.5f), {1, 0, 0});
  near3(hsl_to_rgb(120, 1, 0.5f), {0, 1, 0});
  // With saturation 0 the hue has no effect and all three channels equal the lightness.
  near3(hsl_to_rgb(10, 0, 0.3f), {0.3f, 0.3f, 0.3f});
  near3(hsl_to_rgb(360, 1, 0.5f), hsl_to_rgb(0, 1, 0.5f));
}

TEST(RuntimeGeometry, TranslateIdentityHalfPixelAndEdges) {
  const uint32_t w = 4, h = 3;
  const Bytes src = pattern(w, h, 2);
  for (bool nearest : {false, true}) {
    TranslateValues v;
    v.nearest = nearest;
    // Only nearest was set, so the default matrix is the identity, and neither sampling mode may
    // alter a byte.
    EXPECT_EQ(translate_kernel(src, w, h, w, h, v), src);
  }
  // Half a pixel to the right: the average of neighbours, halves away from zero.
  TranslateValues half;
  // The matrix leads from output to source: output column 1 reads source x = 0.5, the middle
  // between columns 0 and 1. Moving the picture right therefore takes a negative offset.
  half.inverse = {1, 0, -0.5, 0, 1, 0, 0, 0, 1};
  half.edge = EdgeMode::clamp;
  const Bytes shifted = translate_kernel(src, w, h, w, h, half);
  // Column 0 is left out because its left neighbour comes from the edge mode. Elsewhere 10 and 11
  // average to 10.5 and round to 11.
  for (uint32_t x = 1; x < w; ++x)
    for (int c = 0; c < 4; ++c) {
      const float a = src[(x - 1) * 4 + c], b = src[x * 4 + c];
      EXPECT_EQ(shifted[x * 4 + c], static_cast<uint8_t>(std::round(0.5f * a + 0.5f * b)));
    }
  // Edge modes by whole-pixel shifts of a 4-wide source.
  auto column_read = [&](EdgeMode mode, double out_col_to_src_col_offset) {
    TranslateValues v;
    v.nearest = true;
    v.edge = mode;
    v.inverse = {1, 0, out_col_to_src_col_offset, 0, 1, 0, 0, 0, 1};
    // A 1 x 1 output reads exactly one source pixel, so the offset alone chooses the column.
    return translate_kernel(src, w, h, 1, 1, v);
  };
  auto src_px = [&](uint32_t x) { return Bytes(src.begin() + x * 4, src.begin() + x * 4 + 4); };
  // Output column 0 reads source column 0 + offset.
  EXPECT_EQ(column_read(EdgeMode::mirror, -1), src_px(0));
  // Mirroring repeats the edge pixel, with a period of 8 for 4 columns: -1 reads 0, -2 reads 1, 4
  // reads 3 and 5 reads 2.
  EXPECT_EQ(column_read(EdgeMode::mirror, -2), src_px(1));
  EXPECT_EQ(column_read(EdgeMode::mirror, 4), src_px(3));
  EXPECT_EQ(column_read(EdgeMode::mirror, 5), src_px(2));
  // Tiling takes the remainder upwards from zero, so -1 reads column 3 and not a negative index.
  EXPECT_EQ(column_read(EdgeMode::tile, -1), src_px(3));
  EXPECT_EQ(column_read(EdgeMode::tile, 4), src_px(0));
  EXPECT_EQ(column_read(EdgeMode::clamp, -3), src_px(0));
  EXPECT_EQ(column_read(EdgeMode::transparent, -3), Bytes(4, 0));
  // A divisor W below 1e-12 (zero, or tiny) makes every pixel transparent whatever the
  // boundary, as on the GPU: no edge pixel is taken from a source point at infinity.
  for (double third : {0.0, 1e-13, -1e-13}) {
    TranslateValues degenerate;
    degenerate.inverse = {1, 0, 0, 0, 1, 0, 0, 0, third};
    for (EdgeMode m : {EdgeMode::transparent, EdgeMode::clamp, EdgeMode::mirror, EdgeMode::tile}) {
      for (bool nearest : {false, true}) {
        degenerate.edge = m;
        degenerate.nearest = nearest;
        EXPECT_EQ(translate_kernel(src, w, h, 2, 2, degenerate), Bytes(16, 0))
            << third << " " << static_cast<int>(m) << " " << nearest;
      }
    }
  }
  // An empty source still yields a frame of the requested 2 x 1 size, fully transparent.
  EXPECT_EQ(translate_kernel({}, 0, 0, 2, 1, TranslateValues{}), Bytes(8, 0));
  // Names are matched by case; an unknown one falls back to transparent instead of failing.
  EXPECT_EQ(edge_mode_from_text("Mirror"), EdgeMode::transparent);
}

TEST(RuntimeGeometry, CropAndResample) {
  const uint32_t w = 5, h = 3;
  const Bytes src = pattern(w, h, 4);
  CropValues v;
  v.out_width = w;
  v.out_height = h;
  v.extent_a = w;
  v.extent_b = h;
  v.cx = w / 2.0;
  v.cy = h / 2.0;
  v.sx0 = w / 2.0;
  v.sy0 = h / 2.0;
  EXPECT_EQ(crop_kernel(src, w, h, v), src);
  v.flip_x = true;
  const Bytes flipped = crop_kernel(src, w, h, v);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(flipped[(y * w + x) * 4 + c], src[(y * w + (w - 1 - x)) * 4 + c]);
  // A larger box leaves transparent margins.
  CropValues big = v;
  big.flip_x = false;
  // Nine output columns around five source columns leave two blank columns on each side, so the
  // first pixel must be zero.
  big.out_width = w + 4;
  big.extent_a = w + 4;
  big.cx = (w + 4) / 2.0;
  const Bytes margins = crop_kernel(src, w, h, big);
  EXPECT_EQ(Bytes(margins.begin(), margins.begin() + 4), Bytes(4, 0));

  const Bytes one = pattern(1, 2, 6);
  ResampleValues r;
  r.canvas_width = 3;
  r.canvas_height = 2;
  r.ox = 1;
  r.fill = FillMode::mirror;
  // The source is a single column, the smallest case for a reflection: every canvas column has to
  // repeat that one pixel of its row.
  const Bytes mirrored = resample_kernel(one, 1, 2, r);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(mirrored[(y * 3 + x) * 4 + c], one[y * 4 + c]);
  r.fill = FillMode::transparent;
  const Bytes plain = resample_kernel(one, 1, 2, r);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 4), Bytes(4, 0));
  r.fill = FillMode::solid;
  r.fill_color = {1, 2, 3, 4};
  const Bytes filled = resample_kernel(one, 1, 2, r);
  EXPECT_EQ(Bytes(filled.begin(), filled.begin() + 4), (Bytes{1, 2, 3, 4}));
  // A negative offset crops the placed image at the left; clamp extends its edge.
  const Bytes wide = pattern(3, 1, 8);
  ResampleValues neg;
  neg.canvas_width = 3;
  neg.canvas_height = 1;
  neg.ox = -1;
  neg.fill = FillMode::clamp;
  // Canvas columns 0 and 1 show source columns 1 and 2. Column 2 lies past the source's end, so
  // clamp repeats source column 2.
  const Bytes cut = resample_kernel(wide, 3, 1, neg);
  EXPECT_EQ(Bytes(cut.begin(), cut.begin() + 8), Bytes(wide.begin() + 4, wide.end()));
  EXPECT_EQ(Bytes(cut.begin() + 8, cut.end()), Bytes(wide.begin() + 8, wide.end()));
  EXPECT_EQ(fill_mode_from_text("Solid"), FillMode::transparent);
}

}  // namespace
}  // namespace quorvane::effects::runtime
