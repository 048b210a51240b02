// The glow on the GPU against the enhanced composite's formula.
#include <gtest/gtest.h>

#include "effects/optics/gpu_or_skip.h"

#include <cmath>

#include "effects/glow/glow.h"

namespace {

using namespace quorvane::effects;

float to_linear(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
float to_srgb(float v) {
  v = std::max(v, 0.0f);
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// A uniform frame stays uniform through the core's oriented passes and the tail's round
// blur on their reduced grids, so each pixel is the composite of its own highlight.
TEST(GlowGpu, UniformFrameIsTheCompositeFormula) {
  const std::array<uint8_t, 4> px{230, 210, 120, 180};
  std::vector<uint8_t> frame(41 * 27 * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = px[i % 4];
  GlowParameters p;
  p.radius = 60;  // sigma 20: core and tail on eighth-size grids
  p.radiusUnit = "px";
  p.angle = 30;
  const auto k = glow_kernel_params(p, 41, 27);
  ASSERT_EQ(k->long_factor, 8u);
  auto out = run_glow(frame, 41, 27, *k);
  QV_GPU_OR_SKIP(out);

  const float t = to_linear(k->threshold);
  const float softness = std::min(std::max((4.0f - k->softness_exponent) * 0.05f + 0.08f, 0.03f), 0.25f);
  const float knee = softness * (1.0f - t);
  float lin[3];
  for (int c = 0; c < 3; ++c) lin[c] = to_linear(px[c] / 255.0f);
  const float l = 0.2126f * lin[0] + 0.7152f * lin[1] + 0.0722f * lin[2];
  const float excess = l - t, soft = std::clamp(excess + knee, 0.0f, 2.0f * knee);
  const float e = std::max(excess, soft * soft / (4.0f * knee));
  const float alpha = px[3] / 255.0f;
  for (int c = 0; c < 3; ++c) {
    const float tint = to_linear(k->tint[c]);
    const float light = lin[c] * e / l * alpha * (1.0f + (tint - 1.0f) * 0.35f) * k->intensity;
    const float result = 1.0f - (1.0f - lin[c]) * (1.0f - std::clamp(light, 0.0f, 1.0f));
    const int want = static_cast<int>(std::floor(to_srgb(result) * 255.0f + 0.5f));
    for (size_t i = 0; i < out->size(); i += 4) {
      ASSERT_NEAR((*out)[i + c], want, 1) << "pixel " << i / 4 << " channel " << c;
      ASSERT_EQ((*out)[i + 3], px[3]);
    }
  }
}

}  // namespace
