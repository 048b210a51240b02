/*
 * Checks the noise effect at three levels: resolving parameters into the values and block a kernel
 * takes, the lattice noise function itself, and whole frames rendered through the runner. The
 * frame tests go through one helper and compare bytes, using inputs chosen so that one property
 * shows at a time, such as untouched alpha, hit rate or equal channels.
 */
#include "effects/noise/noise.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

// Bytes stay within 40 to 209, so no input byte is already 0 or 255, and alpha varies between
// pixels, which lets a change to it show.
Bytes ramp(uint32_t w, uint32_t h) {
  Bytes px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(40 + (i * 13 + i / 9) % 170);
  return px;
}

// Without an installed GPU pass the runner takes its CPU kernel.
Bytes render(const Bytes& px, uint32_t w, uint32_t h, const NoiseParameters& p) {
  auto out = run_noise(px, w, h, p);
  // The error is streamed only when the check fails, so it is never read from a successful result.
  // An ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(out) << out.error();
  return out ? *out : Bytes{};
}

TEST(Noise, ResolvedValuesAndBlock) {
  NoiseParameters p;
  p.noiseType = "salt";
  const NoiseResolved salt = noise_resident_params(p, 100, 50);
  p.noiseType = "salt_pepper";
  EXPECT_EQ(noise_resident_params(p, 100, 50).type, NoiseType::salt_pepper);
  EXPECT_EQ(salt.type, NoiseType::salt_pepper);
  // Type names are case sensitive, and this unmatched spelling resolves to uniform instead of
  // failing.
  p.noiseType = "Gaussian";
  EXPECT_EQ(noise_resident_params(p, 100, 50).type, NoiseType::uniform);
  // The upper half of the seed counts too: halves 1 and 5 give 4, which is 1 xor 5, where plain
  // truncation would give 5.
  p.seed = (uint64_t{1} << 32) + 5;
  EXPECT_EQ(noise_resident_params(p, 100, 50).seed, 4u);
  // A cell is at least one pixel, so 0.5 px becomes 1.
  p.noiseScale = 0.5f;
  p.noiseScaleUnit = "px";
  EXPECT_EQ(noise_resident_params(p, 100, 50).cell, 1.0f);
  // Ten percent gives a cell of 5, a tenth of the 50-pixel side and not of the 100-pixel one.
  p.noiseScale = 10.0f;
  p.noiseScaleUnit = "%";
  p.amount = 4.0f;
  p.monochrome = true;
  // 2^24 + 1 has no exact float, so the block below carries 16777216.
  p.seed = 16777217;
  const NoiseResolved v = noise_resident_params(p, 100, 50);
  EXPECT_EQ(v.cell, 5.0f);
  const auto b = noise_block(v, 100, 50);
  EXPECT_EQ(b.kernel_id, 31u);
  EXPECT_EQ(b.params_a.x, 0.0f);
  EXPECT_EQ(b.params_a.y, 1.0f);
  EXPECT_EQ(b.params_a.z, 5.0f);
  EXPECT_EQ(b.params_a.w, 1.0f);
  EXPECT_EQ(b.params_b.x, 16777216.0f);
}

TEST(Noise, SizeMismatchAndEmptyFrame) {
  // A 2 by 2 frame needs 16 bytes, so 15 must fail, while a zero-width frame succeeds with no
  // bytes.
  const Bytes px(15);
  auto bad = run_noise(px, 2, 2, NoiseParameters{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Noise: image size mismatch (15 vs 16)");
  EXPECT_TRUE(run_noise({}, 0, 3, NoiseParameters{})->empty());
}

TEST(Noise, ValueNoiseIsBilinearBetweenLatticePoints) {
  // At lattice points the cell noise is the per-pixel hash of the lattice coordinates.
  EXPECT_FLOAT_EQ(value_noise(16, 24, 8.0f, 7, 1), value_noise(2, 3, 1.0f, 7, 1));
  // Halfway between two lattice points along x: their mean.
  const float mid = value_noise(20, 24, 8.0f, 7, 1);
  // With a cell of 8, x = 20 lies at 2.5 cells, between points 2 and 3, and y = 24 lies exactly on
  // row 3.
  EXPECT_NEAR(mid, 0.5f * (value_noise(2, 3, 1.0f, 7, 1) + value_noise(3, 3, 1.0f, 7, 1)), 1e-6f);
  for (uint32_t x = 0; x < 50; ++x) {
    const float n = value_noise(x, x * 3, 1.0f, 99, 2);
    EXPECT_GE(n, -1.0f);
    EXPECT_LT(n, 1.0f);
  }
  EXPECT_NE(value_noise(5, 5, 1.0f, 1, 0), value_noise(5, 5, 1.0f, 2, 0));
}

TEST(Noise, EveryTypeKeepsAlphaAndIsRepeatable) {
  const uint32_t w = 23, h = 17;
  const Bytes px = ramp(w, h);
  for (const char* type : {"uniform", "gaussian", "salt_pepper", "speckle"}) {
    SCOPED_TRACE(type);
    NoiseParameters p;
    p.noiseType = type;
    p.amount = 1.0f;
    p.seed = 3;
    const Bytes out = render(px, w, h, p);
    EXPECT_EQ(out, render(px, w, h, p));
    EXPECT_NE(out, px);
    for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(out[i], px[i]);
    p.seed = 4;
    EXPECT_NE(render(px, w, h, p), out);
    // Zero amount must return the input exactly, with no rounding drift.
    p.amount = 0.0f;
    EXPECT_EQ(render(px, w, h, p), px);
  }
}

TEST(Noise, SaltAndPepperHitsAboutATenthAndSpeckleKeepsBlack) {
  const uint32_t w = 200, h = 100;
  const Bytes grey(size_t{w} * h * 4, 128);
  NoiseParameters p;
  p.noiseType = "salt_pepper";
  p.amount = 1.0f;
  const Bytes salted = render(grey, w, h, p);
  size_t hit = 0;
  // Only hit pixels leave 128. Of 20000 pixels, about 1800 to 2200 must be hit at full amount.
  for (size_t i = 0; i < salted.size(); i += 4) {
    if (salted[i] != 128) {
      ++hit;
      EXPECT_TRUE(salted[i] == 0 || salted[i] == 255);
      EXPECT_EQ(salted[i], salted[i + 1]);
    }
  }
  EXPECT_NEAR(static_cast<double>(hit) / (w * h), 0.1, 0.01);

  Bytes black(size_t{w} * h * 4, 0);
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  // The amount is still 1 here. Speckle scales with the pixel's own value, so black has nothing to
  // vary.
  p.noiseType = "speckle";
  EXPECT_EQ(render(black, w, h, p), black);
}

TEST(Noise, MonochromeMovesTheThreeChannelsTogether) {
  const Bytes grey(size_t{16} * 16 * 4, 128);
  NoiseParameters p;
  p.monochrome = true;
  p.amount = 0.5f;
  // All channels start equal, so any difference between them afterwards would mean separate noise
  // per channel.
  const Bytes out = render(grey, 16, 16, p);
  for (size_t i = 0; i < out.size(); i += 4) {
    ASSERT_EQ(out[i], out[i + 1]);
    ASSERT_EQ(out[i], out[i + 2]);
  }
}

}  // namespace
