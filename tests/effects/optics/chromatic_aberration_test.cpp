#include "effects/optics/chromatic_aberration.h"

#include <gtest/gtest.h>

#include "effects/optics/gpu_or_skip.h"

#include <cmath>

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

TEST(ChromaticAberration, Block) {
  ChromaticAberrationParameters p;
  p.strength = 2;  // % of 300
  p.samples = 500;
  p.radial = true;
  auto b = resolve_chromatic_aberration_params(p, 400, 300, chromatic_sample_cap(4));
  EXPECT_EQ(b.samples, 256u);
  EXPECT_FLOAT_EQ(b.jitter, 0.35f);
  EXPECT_FLOAT_EQ(b.strength_px, 6.0f);
  EXPECT_FLOAT_EQ(b.center_x, 200.0f);
  EXPECT_EQ(b.radial, 1u);
  EXPECT_EQ(b.seed, 19.0f);
  EXPECT_EQ(resolve_chromatic_aberration_params(p, 400, 300, chromatic_sample_cap(0)).samples, 16u);
  p.samples = 0;
  EXPECT_EQ(resolve_chromatic_aberration_params(p, 400, 300, 256).samples, 1u);
  p.samples = 3;
  EXPECT_EQ(resolve_chromatic_aberration_params(p, 400, 300, 256).jitter, 0.0f);
  p.sampleMode = "split";
  p.samples = 64;
  b = resolve_chromatic_aberration_params(p, 400, 300, 256);
  EXPECT_EQ(b.samples, 3u);
  EXPECT_EQ(b.jitter, 0.0f);
}

float to_linear(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
float to_srgb(float v) {
  v = std::max(v, 0.0f);
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// The effect with no ray, or on no frame, hands the frame back as it is, with or without a GPU
// (the pass would still premultiply translucent pixels); a short frame names both lengths.
TEST(ChromaticAberration, NoRayIsTheFrameItself) {
  Bytes frame(23 * 11 * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 % 251);
  for (const float strength : {0.0f, 0.0000005f, -0.0000005f}) {
    ChromaticAberrationParameters p;
    p.strength = strength;
    auto out = run_chromatic_aberration(frame, 23, 11, p, 256);
    ASSERT_TRUE(out) << strength << ": " << out.error();
    EXPECT_EQ(*out, frame) << strength;
  }
  ChromaticAberrationParameters p;
  p.strength = 2;
  auto empty = run_chromatic_aberration({}, 0, 5, p, 256);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  auto short_frame = run_chromatic_aberration(Bytes(63), 4, 4, p, 256);
  ASSERT_FALSE(short_frame);
  EXPECT_EQ(short_frame.error(), "Chromatic aberration: image size mismatch (63 vs 64)");
}

// The pass with no ray: every tap reads the pixel itself; opaque pixels keep their colour,
// others come out as their linear colour times their alpha; alpha is the source's.
TEST(ChromaticAberrationGpu, ZeroStrengthReadsThePixelItself) {
  Bytes frame(23 * 11 * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 % 251);
  for (size_t i = 3; i < frame.size(); i += 8) frame[i] = 255;
  ChromaticAberrationParameters p;
  p.strength = 0;
  auto out = quorvane::gpu::run_enhanced_chromatic(
      frame, resolve_chromatic_aberration_params(p, 23, 11, 256));
  QV_GPU_OR_SKIP(out);
  for (size_t i = 0; i < frame.size(); i += 4) {
    const float a = frame[i + 3] / 255.0f;
    for (int c = 0; c < 3; ++c) {
      const float want = std::floor(to_srgb(to_linear(frame[i + c] / 255.0f) * a) * 255.0f + 0.5f);
      ASSERT_NEAR((*out)[i + c], want, 1) << "pixel " << i / 4 << " channel " << c;
    }
    ASSERT_EQ((*out)[i + 3], frame[i + 3]);
  }
}

// A horizontal ray on a frame that varies only along y changes nothing but rounding; the
// same ray on a frame that varies along x spreads its colours.
TEST(ChromaticAberrationGpu, TheRayFollowsItsAngle) {
  Bytes rows(32 * 16 * 4), columns(32 * 16 * 4);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      uint8_t* r = &rows[(y * 32 + x) * 4];
      uint8_t* c = &columns[(y * 32 + x) * 4];
      r[0] = r[1] = r[2] = static_cast<uint8_t>(y * 16);
      c[0] = c[1] = c[2] = x < 16 ? 20 : 240;
      r[3] = c[3] = 255;
    }
  }
  ChromaticAberrationParameters p;
  p.strength = 4;
  p.strengthUnit = "px";
  p.angle = 0;
  auto out = run_chromatic_aberration(rows, 32, 16, p, 256);
  QV_GPU_OR_SKIP(out);
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_NEAR((*out)[i], rows[i], 1) << i;
  out = run_chromatic_aberration(columns, 32, 16, p, 256);
  ASSERT_TRUE(out);
  const uint8_t* edge = &(*out)[(8 * 32 + 15) * 4];
  EXPECT_NE(edge[0], edge[2]);  // red and blue gathered from opposite sides of the edge
  EXPECT_EQ((*out)[(8 * 32 + 2) * 4], 20);  // far from the edge
}

}  // namespace
