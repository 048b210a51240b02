/*
 * Checks the anisotropic Kuwahara filter, from resolved parameters to filtered frames. Settings
 * are first resolved against a frame size, and the result drives the CPU pass or the GPU pass;
 * apply_anisotropic_kuwahara goes from parameters to pixels in one call. The tests cover limits,
 * preserved alpha, noise reduction, agreement of the two passes and the blur of a single plane.
 * The CPU pass also fills a cache of smoothed tensors that outlives the call, which one test
 * observes through its keys.
 */
#include "effects/kuwahara/anisotropic_kuwahara.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace quorvane::effects;

// A linear congruential generator, so a seed yields the same frame on every run. Unsigned
// arithmetic wraps at 32 bits by design, and the top byte is taken because the low bits of such a
// generator repeat after short periods. Alpha is noisy too.
std::vector<uint8_t> noisy_frame(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> f(size_t{w} * h * 4);
  uint32_t s = seed * 2654435761u + 1;
  for (size_t i = 0; i < f.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    f[i] = static_cast<uint8_t>(s >> 24);
  }
  return f;
}

TEST(AnisotropicKuwahara, ResolvesUnitsAndClamps) {
  AnisotropicKuwaharaParameters d;
  KuwaharaResolved r = resolve_anisotropic_kuwahara(d, 1000, 500);
  // Percentages are of the shorter side: 0.6% of 500 is 3 pixels, and 0.2% of 500 is a sigma of 1.
  // In the 100 by 100 frame below, 0.6 pixels is raised to the minimum radius of 2.
  EXPECT_FLOAT_EQ(r.pass.kernel_radius, 3.0f);
  EXPECT_EQ(r.pass.radius_i, 3);
  EXPECT_FLOAT_EQ(r.tensor_sigma, 1.0f);
  r = resolve_anisotropic_kuwahara(d, 100, 100);
  EXPECT_FLOAT_EQ(r.pass.kernel_radius, 2.0f);
  EXPECT_EQ(r.pass.radius_i, 2);

  // Each value set here lies outside its range, so the expectations below are the limits
  // themselves: a radius of 100 becomes 32, a sigma of 50 becomes 10, an eccentricity of 9 becomes
  // 4, a negative sharpness becomes 0.
  AnisotropicKuwaharaParameters p;
  p.tensorBlurSigma = 50;
  p.tensorBlurSigmaUnit = "px";
  p.kernelRadius = 100;
  p.kernelRadiusUnit = "px";
  p.sharpness = -1;
  p.eccentricity = 9;
  p.oilStrength = 3;
  p.strokeScale = 0;
  p.bristleContrast = 5;
  const std::pair<uint32_t, uint32_t> iterations[] = {{0, 1}, {3, 3}, {20, 8}};
  for (auto [in, want] : iterations) {
    p.iterations = in;
    r = resolve_anisotropic_kuwahara(p, 64, 64);
    EXPECT_EQ(r.iterations, want);
  }
  EXPECT_FLOAT_EQ(r.tensor_sigma, 10.0f);
  EXPECT_FLOAT_EQ(r.pass.kernel_radius, 32.0f);
  EXPECT_EQ(r.pass.radius_i, 32);
  EXPECT_FLOAT_EQ(r.pass.sharpness, 0.0f);
  EXPECT_FLOAT_EQ(r.pass.eccentricity, 4.0f);
  EXPECT_FLOAT_EQ(r.pass.oil_strength, 1.0f);
  EXPECT_FLOAT_EQ(r.pass.stroke_scale, 1.0f);
  EXPECT_FLOAT_EQ(r.pass.bristle_contrast, 2.0f);
}

TEST(AnisotropicKuwahara, FlatFrameIsUnchangedAndAlphaIsAlwaysKept) {
  std::vector<uint8_t> flat(24 * 16 * 4);
  for (size_t i = 0; i < flat.size(); i += 4) {
    // The colour is constant but alpha counts up by pixel, wrapping after 255, so any smoothing of
    // alpha would show in the comparison.
    flat[i] = 200, flat[i + 1] = 90, flat[i + 2] = 30, flat[i + 3] = static_cast<uint8_t>(i / 4);
  }
  AnisotropicKuwaharaParameters p;
  EXPECT_EQ(apply_anisotropic_kuwahara(flat, 24, 16, p).value(), flat);

  auto noisy = noisy_frame(24, 16, 1);
  p.oilStrength = 1;
  p.iterations = 2;
  auto out = apply_anisotropic_kuwahara(noisy, 24, 16, p).value();
  // The size is asserted first because the loop indexes both frames by it.
  ASSERT_EQ(out.size(), noisy.size());
  for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], noisy[i]);
}

TEST(AnisotropicKuwahara, SmoothsNoiseInsideFlatRegions) {
  const uint32_t w = 48, h = 16;
  std::vector<uint8_t> f(size_t{w} * h * 4);
  auto noise = noisy_frame(w, h, 7);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      size_t i = (size_t{y} * w + x) * 4;
      int base = x < w / 2 ? 60 : 190;
      // The remainder runs from 0 to 40, so the noise is at most 20 either way: 40 to 80 on the
      // left, 170 to 210 on the right, with no wrap in a byte.
      for (int c = 0; c < 3; ++c) f[i + c] = static_cast<uint8_t>(base + noise[i + c] % 41 - 20);
      f[i + 3] = 255;
    }
  }
  // Away from the step (more than twice the window), each side keeps its level with less
  // spread than the input; with sharpness 0 and a round window the sector means are averaged
  // evenly over the disc.
  auto spread = [&](const std::vector<uint8_t>& img) {
    double total = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // With a width of 48 this leaves out columns 15 to 33 around the step at 24. What remains
        // is summed as the red byte's distance from its side's own level.
        if (x + 10 > w / 2 && x < w / 2 + 10) continue;
        total += std::abs(img[(size_t{y} * w + x) * 4] - (x < w / 2 ? 60 : 190));
      }
    }
    return total;
  };
  AnisotropicKuwaharaParameters p;
  p.kernelRadius = 4;
  p.kernelRadiusUnit = "px";
  const double in = spread(f);
  EXPECT_LT(spread(apply_anisotropic_kuwahara(f, w, h, p).value()), in * 0.8);
  p.sharpness = 0;
  p.eccentricity = 0;  // a round window
  EXPECT_LT(spread(apply_anisotropic_kuwahara(f, w, h, p).value()), in * 0.4);
}

TEST(AnisotropicKuwahara, TensorCacheKeepsFourFrames) {
  // The CPU route keeps the smoothed tensors (the GPU computes its own on every pass).
  AnisotropicKuwaharaParameters p;
  auto frame = noisy_frame(16, 12, 100);
  KuwaharaResolved r = resolve_anisotropic_kuwahara(p, 16, 12);
  // The key comes from the frame, its size and the sigma. Sharpness is no part of it, so the
  // second pass below finds the same entry yet gives a different picture.
  const TensorCacheKey key = tensor_cache_key(frame, 16, 12, r.tensor_sigma);
  auto first = anisotropic_kuwahara_cpu_pass(frame, r);
  EXPECT_TRUE(structure_tensor_cached(key));
  r.pass.sharpness = 2;
  auto second = anisotropic_kuwahara_cpu_pass(frame, r);
  EXPECT_TRUE(structure_tensor_cached(key));
  EXPECT_NE(first, second);
  // A different sigma is a different entry; four more frames evict the first.
  EXPECT_FALSE(structure_tensor_cached(tensor_cache_key(frame, 16, 12, r.tensor_sigma + 0.5f)));
  // Three more frames bring the cache to four entries, with the first still present; the next one
  // pushes it out. Asking whether a key is cached must not renew it, or the first entry would
  // survive these repeated checks. The seeds differ so that each frame has its own key.
  for (uint32_t s = 0; s < 3; ++s) {
    (void)anisotropic_kuwahara_cpu_pass(noisy_frame(16, 12, 200 + s), r);
    EXPECT_TRUE(structure_tensor_cached(key));
  }
  (void)anisotropic_kuwahara_cpu_pass(noisy_frame(16, 12, 300), r);
  EXPECT_FALSE(structure_tensor_cached(key));
}

// The GPU pass agrees with the CPU pass up to float rounding (to which the variance
// weighting of noisy sectors is sensitive: a few bytes differ by more than one).
TEST(AnisotropicKuwahara, GpuPassMatchesTheCpuPass) {
  const std::vector<uint8_t> frame = noisy_frame(37, 29, 5);
  AnisotropicKuwaharaParameters p;
  p.kernelRadius = 3;
  p.kernelRadiusUnit = "px";
  p.tensorBlurSigma = 1.5f;
  p.tensorBlurSigmaUnit = "px";
  // Runs the comparison both with and without the oil effect.
  for (float oil : {0.0f, 0.9f}) {
    p.oilStrength = oil;
    const KuwaharaResolved r = resolve_anisotropic_kuwahara(p, 37, 29);
    auto gpu = anisotropic_kuwahara_gpu_pass(frame, r);
    if (!gpu) GTEST_SKIP() << "no GPU adapter";
    const auto cpu = anisotropic_kuwahara_cpu_pass(frame, r);
    ASSERT_EQ(gpu->size(), cpu.size());
    size_t off = 0, far = 0;
    int worst = 0;
    for (size_t i = 0; i < cpu.size(); ++i) {
      const int d = std::abs(int{(*gpu)[i]} - int{cpu[i]});
      off += d > 1;
      far += d > 3;
      worst = std::max(worst, d);
    }
    // The frame has 37 x 29 x 4 = 4292 bytes, so fewer than 214 may differ by more than 1 and
    // fewer than 21 by more than 3; no byte may be off by more than 8.
    EXPECT_LT(off, cpu.size() / 20) << oil;
    EXPECT_LT(far, cpu.size() / 200) << oil;
    EXPECT_LE(worst, 8) << oil;
  }
}

TEST(AnisotropicKuwahara, BlurKeepsConstantsAndMass) {
  std::vector<float> plane(9 * 7, 0.0f);
  // A single 1 at column 4 of row 3, the centre of the plane. Blurring may spread it but must keep
  // the sum, and equally on the left and right.
  plane[3 * 9 + 4] = 1.0f;
  blur_tensor_plane(plane, 9, 7, 3, 1.0f);
  float sum = 0;
  for (float v : plane) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(plane[3 * 9 + 3], plane[3 * 9 + 5]);
  std::vector<float> constant(5 * 5, 2.5f);
  blur_tensor_plane(constant, 5, 5, 6, 2.0f);
  // Includes the edges and corners, where a blur that lost weight beyond the border would darken
  // the plane.
  for (float v : constant) EXPECT_NEAR(v, 2.5f, 1e-5f);
}

TEST(AnisotropicKuwahara, WrongLengthFailsAndEmptyFrameReturnsEmpty) {
  AnisotropicKuwaharaParameters p;
  std::vector<uint8_t> f(60);
  auto out = apply_anisotropic_kuwahara(f, 4, 4, p);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(),
            "Image data size mismatch: expected 64 bytes (4x4 RGBA), got 60 bytes");
  // Zero by zero needs zero bytes, so an empty frame matches its size and succeeds.
  EXPECT_TRUE(apply_anisotropic_kuwahara({}, 0, 0, p).value().empty());
}

}  // namespace
