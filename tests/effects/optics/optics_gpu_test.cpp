// The optics passes on the GPU against the program's formulas. A uniform frame stays uniform
// through every blur, resize and accumulation of the graphs (the kernels are normalised and
// clamp to the edge), so each output pixel is the composite formula of one source pixel.
#include <gtest/gtest.h>

#include "effects/optics/gpu_or_skip.h"

#include <cmath>

#include "effects/optics/optics.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;
using Rgb = std::array<float, 3>;

// One byte step: the GPU's float arithmetic against the same formulas in float here.
constexpr int kByteTolerance = 1;

float to_linear(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
float to_srgb(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}
float luminance(const Rgb& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }
float screen(float s, float a) { return 1.0f - (1.0f - s) * (1.0f - a); }

Bytes uniform_frame(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  Bytes px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = c[i % 4];
  return px;
}

// Every pixel of `out` within tolerance of `expected` (RGB) with the source alpha.
void expect_uniform(const Bytes& out, const Rgb& expected, uint8_t alpha) {
  for (size_t i = 0; i < out.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const int want = static_cast<int>(std::floor(to_srgb(expected[c]) * 255.0f + 0.5f));
      ASSERT_NEAR(out[i + c], want, kByteTolerance) << "pixel " << i / 4 << " channel " << c;
    }
    ASSERT_EQ(out[i + 3], alpha);
  }
}

Rgb linear_of(std::array<uint8_t, 4> c) {
  return {to_linear(c[0] / 255.0f), to_linear(c[1] / 255.0f), to_linear(c[2] / 255.0f)};
}

// The surface arm's bloom (highlight-excess bright pass) and the router's (smoothstep knee).
TEST(OpticsGpu, BloomOfAUniformFrame) {
  const std::array<uint8_t, 4> px{240, 200, 90, 200};
  const Bytes frame = uniform_frame(37, 23, px);
  OpticsParameters p;
  p.submode = "bloom";
  p.intensity = 0.8f;
  p.threshold = 0.4f;
  p.radius = 100;  // pixels: sigma 33, an eighth-size working grid of 5 x 3
  p.radiusUnit = "px";
  p.tint = "#88FFFF";
  const auto plan = bloom_octave_plan(p, 37, 23, 0.8f);
  ASSERT_EQ(plan->downsample, 8u);

  const Rgb lin = linear_of(px);
  const float a = px[3] / 255.0f, t = to_linear(0.4f), l = luminance(lin);
  const Rgb tint = {to_linear(0x88 / 255.0f), 1.0f, 1.0f};
  for (bool enhanced : {true, false}) {
    auto out = enhanced ? apply_bloom(frame, 37, 23, p) : apply_optics(frame, 37, 23, p);
    QV_GPU_OR_SKIP(out);
    float gain;  // field = lin x gain x alpha
    if (enhanced) {
      const float knee = 0.6f * (1.0f - t), excess = l - t,
                  soft = std::clamp(excess + knee, 0.0f, 2.0f * knee);
      gain = std::max(excess, soft * soft / (4.0f * knee)) / l;
    } else {
      const float lo = t * (1.0f - 0.6f), hi = std::max(t, lo + 0.001f);
      const float x = std::clamp((l - lo) / (hi - lo), 0.0f, 1.0f);
      gain = x * x * (3.0f - 2.0f * x);
    }
    Rgb expected;
    for (int c = 0; c < 3; ++c) {
      expected[c] = screen(lin[c], std::clamp(lin[c] * gain * a * tint[c] * 0.8f, 0.0f, 1.0f));
    }
    SCOPED_TRACE(enhanced ? "highlight excess" : "smoothstep knee");
    expect_uniform(*out, expected, px[3]);
  }
}

// The soft knee narrows toward a hard threshold as the softness falls: above the knee the
// highlight is its plain excess over the threshold, so a softness of 0 brightens no more than
// a wide knee does (no excess² / knee growth that washes the frame out to white).
TEST(OpticsGpu, BloomKneeAtLowSoftnessIsTheExcess) {
  const std::array<uint8_t, 4> px{240, 200, 90, 200};
  const Bytes frame = uniform_frame(37, 23, px);
  const Rgb lin = linear_of(px);
  const float a = px[3] / 255.0f, t = to_linear(0.4f), l = luminance(lin);
  const Rgb tint = {to_linear(0x88 / 255.0f), 1.0f, 1.0f};
  for (float softness : {0.0f, 0.001f, 0.05f, 0.2f}) {
    OpticsParameters p;
    p.submode = "bloom";
    p.intensity = 0.8f;
    p.threshold = 0.4f;
    p.softness = softness;
    p.radius = 100;
    p.radiusUnit = "px";
    p.tint = "#88FFFF";
    auto out = apply_bloom(frame, 37, 23, p);
    QV_GPU_OR_SKIP(out);
    const float gain = (l - t) / l;  // the excess: every knee here is narrower than it
    Rgb expected;
    for (int c = 0; c < 3; ++c) {
      expected[c] = screen(lin[c], std::clamp(lin[c] * gain * a * tint[c] * 0.8f, 0.0f, 1.0f));
    }
    SCOPED_TRACE(softness);
    expect_uniform(*out, expected, px[3]);
  }
}

// Diffusion glow: core and tail of the untinted highlight, the tail share d / (1 + d).
TEST(OpticsGpu, DiffusionGlowOfAUniformFrame) {
  const std::array<uint8_t, 4> px{250, 240, 200, 255};
  const Bytes frame = uniform_frame(31, 17, px);
  OpticsParameters p;
  p.submode = "diffusion_glow";
  p.intensity = 0.6f;
  p.softness = 0.5f;
  p.radius = 30;
  p.radiusUnit = "px";  // core sigma 10 (quarter grid), tail 30 (quarter grid)
  auto out = apply_optics(frame, 31, 17, p);
  QV_GPU_OR_SKIP(out);
  const Rgb lin = linear_of(px);
  const float d = 0.35f + 0.65f * 0.5f;
  const float softness = std::min(std::max(0.16f * d + 0.08f, 0.02f), 0.3f);
  const float t = to_linear(0.5f), l = luminance(lin);
  const float knee = softness * (1.0f - t), excess = l - t,
              soft = std::clamp(excess + knee, 0.0f, 2.0f * knee);
  const float e = std::max(excess, soft * soft / (4.0f * knee));
  Rgb expected;
  for (int c = 0; c < 3; ++c) {
    expected[c] = screen(lin[c], std::clamp(lin[c] * e / l * 0.6f, 0.0f, 1.0f));
  }
  expect_uniform(*out, expected, 255);
}

TEST(OpticsGpu, HalationAndAnamorphicFlareOfAUniformFrame) {
  const std::array<uint8_t, 4> px{250, 230, 220, 255};
  const Bytes frame = uniform_frame(29, 19, px);
  const Rgb lin = linear_of(px);
  const float t = to_linear(0.5f);
  const float mask = std::pow(std::clamp((luminance(lin) - t) / (1.0f - t), 0.0f, 1.0f), 1.5f);

  OpticsParameters h;
  h.submode = "halation";
  h.intensity = 0.7f;
  h.radius = 40;
  h.radiusUnit = "px";  // red sigma 13.3 on a quarter grid, green-blue 3.3 on a half grid
  auto out = apply_optics(frame, 29, 19, h);
  QV_GPU_OR_SKIP(out);
  const Rgb colour = {1.0f, to_linear(0x66 / 255.0f), to_linear(0x44 / 255.0f)};
  Rgb expected;
  for (int c = 0; c < 3; ++c) expected[c] = std::min(lin[c] + colour[c] * mask * 0.7f, 1.0f);
  expect_uniform(*out, expected, 255);

  for (float angle : {0.0f, 90.0f}) {  // the axis-aligned chain and the directional passes
    OpticsParameters f;
    f.submode = "anamorphic_flare";
    f.intensity = 0.9f;
    f.angle = angle;
    const auto r = resolve_anamorphic_flare_params(f, 29, 19, 0.9f);
    out = apply_optics(frame, 29, 19, f);
    ASSERT_TRUE(out) << out.error();
    const Rgb tint = {to_linear(r->streak_r), to_linear(r->streak_g), to_linear(r->streak_b)};
    const float m = std::min(mask, 1.5f), g = m;
    const float x = std::clamp((m - 0.45f) / 0.5f, 0.0f, 1.0f), core = x * x * (3 - 2 * x);
    for (int c = 0; c < 3; ++c) {
      const float col = tint[c] + (1.0f - tint[c]) * core;
      const float add = std::clamp(std::min(col * m + tint[c] * 0.45f * g, 1.0f), 0.0f, 1.0f);
      expected[c] = lin[c] + (screen(lin[c], add) - lin[c]) * 0.9f;
    }
    expect_uniform(*out, expected, 255);
  }
}

TEST(OpticsGpu, BloomOfOneHighlightIsSymmetric) {
  Bytes frame = uniform_frame(33, 21, {10, 20, 30, 255});
  uint8_t* centre = &frame[(10 * 33 + 16) * 4];
  centre[0] = centre[1] = centre[2] = 255;
  OpticsParameters p;
  p.submode = "bloom";
  p.radius = 6;
  p.radiusUnit = "px";
  auto out = apply_optics(frame, 33, 21, p);
  QV_GPU_OR_SKIP(out);
  auto at = [&](int x, int y, int c) { return (*out)[(y * 33 + x) * 4 + c]; };
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 33; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(at(x, y, c), at(32 - x, y, c)) << x << "," << y;
        ASSERT_EQ(at(x, y, c), at(x, 20 - y, c)) << x << "," << y;
      }
    }
  }
  EXPECT_GT(at(18, 10, 1), at(22, 10, 1));  // the light falls off from the highlight
  EXPECT_GT(at(22, 10, 1), frame[(10 * 33 + 22) * 4 + 1]);
}

TEST(OpticsGpu, LensFlare) {
  // Highlight flares only, and no pixel above the threshold: the sRGB round trip alone.
  const Bytes dim = uniform_frame(40, 24, {90, 60, 30, 128});
  OpticsParameters p;
  p.submode = "lens_flare";
  p.sourceMode = "highlights";
  p.threshold = 0.9f;
  auto out = apply_optics(dim, 40, 24, p);
  QV_GPU_OR_SKIP(out);
  for (size_t i = 0; i < dim.size(); ++i) ASSERT_NEAR((*out)[i], dim[i], 1) << i;

  // The anchor flare is brightest at its anchor and keeps every alpha.
  OpticsParameters a;
  a.submode = "lens_flare";
  a.anchorX = 0.25f;
  a.anchorY = 0.5f;
  a.ghostCount = 40;
  a.ghostDensity = 2;  // 64 ghosts
  out = apply_optics(dim, 40, 24, a);
  ASSERT_TRUE(out) << out.error();
  auto green = [&](int x, int y) { return (*out)[(y * 40 + x) * 4 + 1]; };
  EXPECT_GT(green(10, 12), green(39, 0));
  EXPECT_GT(green(10, 12), dim[1]);
  for (size_t i = 3; i < dim.size(); i += 4) ASSERT_EQ((*out)[i], 128);
}

}  // namespace
