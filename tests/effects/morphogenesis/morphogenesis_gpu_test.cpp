// The morphogenesis pattern pass on the software Vulkan driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/morphogenesis/morphogenesis.h"
#include "gpu/context/gpu_context.h"
#include "json/input.h"

namespace quorvane::effects {
std::expected<CpuArmResult, std::string> run_morphogenesis_arm(const CpuArmCall& call);
}

namespace {

using namespace quorvane::effects;
using P = MorphogenesisParameters;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kW = 96, kH = 64;

// Left half dark, right half bright, alpha falling from 255 to 0 down the frame.
Bytes source_frame() {
  Bytes px(kW * kH * 4);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* p = &px[(y * kW + x) * 4];
      const uint8_t v = x < kW / 2 ? 20 : 235;
      p[0] = v;
      p[1] = static_cast<uint8_t>(v / 2 + 40);
      p[2] = static_cast<uint8_t>(255 - v);
      p[3] = static_cast<uint8_t>(255 - y * 255 / (kH - 1));
    }
  }
  return px;
}

Bytes render(const P& p, const Bytes& src = source_frame()) {
  auto out = run_morphogenesis(src, kW, kH, p, 1.0f);
  EXPECT_TRUE(out.has_value()) << out.error();
  if (!out) return {};
  if (const char* dir = std::getenv("QV_MORPHOGENESIS_DUMP")) {
    std::ofstream f(std::string(dir) + "/" + p.pattern + "_" + p.outputMode + ".pam", std::ios::binary);
    f << "P7\nWIDTH " << kW << "\nHEIGHT " << kH << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    f.write(reinterpret_cast<const char*>(out->data()), static_cast<std::streamsize>(out->size()));
  }
  return *out;
}

P pixels_params(std::string pattern, std::string output = "pattern") {
  P p;
  p.pattern = std::move(pattern);
  p.outputMode = std::move(output);
  p.spacing = 9.0f;
  p.spacingUnit = "px";
  return p;
}

class MorphogenesisGpu : public ::testing::Test {
protected:
  void SetUp() override {
    if (!quorvane::gpu::gpu_context_available()) GTEST_SKIP() << "no GPU adapter";
  }
};

// Every pattern draws both ink and paper as grey with alpha 255, whatever the source alpha.
TEST_F(MorphogenesisGpu, PatternsAreOpaqueGreyWithInkAndPaper) {
  for (const char* pattern : {"labyrinth", "veins", "spots", "bubbles", "contours"}) {
    SCOPED_TRACE(pattern);
    P p = pixels_params(pattern);
    p.thickness = 0.6f;
    const Bytes out = render(p);
    ASSERT_EQ(out.size(), size_t{kW} * kH * 4);
    uint8_t lo = 255, hi = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
      ASSERT_EQ(out[i + 3], 255) << "pixel " << i / 4;
      ASSERT_EQ(out[i], out[i + 1]);
      ASSERT_EQ(out[i], out[i + 2]);
      lo = std::min(lo, out[i]);
      hi = std::max(hi, out[i]);
    }
    EXPECT_LT(lo, 40);
    EXPECT_GT(hi, 215);
  }
}

// Duotone is the coverage mixed between the two colours; invert flips the coverage; the
// same parameters give the same bytes and another seed another pattern.
TEST_F(MorphogenesisGpu, DuotoneInvertAndSeed) {
  P p = pixels_params("labyrinth");
  const Bytes grey = render(p);
  EXPECT_EQ(render(p), grey);
  p.outputMode = "duotone";
  p.foregroundColor = "#FF0000";
  p.backgroundColor = "#0000FF";
  const Bytes duo = render(p);
  for (size_t i = 0; i < duo.size(); i += 4) {
    ASSERT_NEAR(duo[i], grey[i], 1);
    ASSERT_NEAR(duo[i + 2], 255 - grey[i], 1);
    ASSERT_EQ(duo[i + 1], 0);
    ASSERT_EQ(duo[i + 3], 255);
  }
  P inv = pixels_params("labyrinth");
  inv.invert = true;
  const Bytes flipped = render(inv);
  for (size_t i = 0; i < grey.size(); i += 4) ASSERT_NEAR(flipped[i], 255 - grey[i], 1);
  P other = pixels_params("labyrinth");
  other.seed = 8;
  const Bytes moved = render(other);
  size_t differing = 0;
  for (size_t i = 0; i < grey.size(); i += 4) differing += std::abs(moved[i] - grey[i]) > 64;
  EXPECT_GT(differing, grey.size() / 4 / 8);
}

// Tint keeps the source alpha; a white foreground leaves the source unchanged.
TEST_F(MorphogenesisGpu, TintKeepsSourceAlpha) {
  const Bytes src = source_frame();
  P p = pixels_params("veins", "tint");
  p.foregroundColor = "#FFFFFF";
  const Bytes same = render(p, src);
  for (size_t i = 0; i < src.size(); ++i) ASSERT_NEAR(same[i], src[i], 1) << "byte " << i;
  p.foregroundColor = "#000000";
  const Bytes dark = render(p, src);
  size_t darkened = 0;
  for (size_t i = 0; i < src.size(); i += 4) {
    ASSERT_EQ(dark[i + 3], src[i + 3]);
    ASSERT_LE(dark[i], src[i]);
    darkened += dark[i] + 30 < src[i];
  }
  EXPECT_GT(darkened, 0u);
}

// The loop phase wraps: phase 1 draws phase 0, and a phase just below 1 nearly so.
TEST_F(MorphogenesisGpu, PhaseLoops) {
  P p = pixels_params("spots");
  const Bytes at0 = render(p);
  p.phase = 1.0f;
  EXPECT_EQ(render(p), at0);
  p.phase = 0.999f;
  const Bytes near = render(p);
  double drift = 0;
  for (size_t i = 0; i < at0.size(); i += 4) drift += std::abs(near[i] - at0[i]);
  EXPECT_LT(drift / (kW * kH), 2.0);
  p.phase = 0.5f;
  EXPECT_NE(render(p), at0);
}

// Angles and phases of 1e39 degrees or cycles (read as infinities) have no direction or
// fraction: they draw as 0, as a whole turn does, instead of handing NaN to the pass.
TEST_F(MorphogenesisGpu, InfiniteAngleAndPhaseDrawAsZero) {
  P p = pixels_params("veins");
  p.stretch = 0.6f;  // elongated, so that the orientation shows
  const Bytes at0 = render(p);
  p.angle = 360.0f;
  ASSERT_EQ(render(p), at0);
  p.angle = 90.0f;
  ASSERT_NE(render(p), at0);
  const float inf = std::numeric_limits<float>::infinity();
  for (const auto [angle, phase] :
       {std::pair{inf, 0.0f}, std::pair{-inf, 0.0f}, std::pair{0.0f, inf}, std::pair{0.0f, -inf}}) {
    p.angle = angle;
    p.phase = phase;
    EXPECT_EQ(render(p), at0) << angle << " " << phase;
  }
}

// The source guide raises coverage where the opaque source is bright (labyrinth, spots).
TEST_F(MorphogenesisGpu, SourceInfluenceFollowsBrightness) {
  Bytes src = source_frame();
  for (size_t i = 3; i < src.size(); i += 4) src[i] = 255;
  const auto half_means = [](const Bytes& out) {
    double left = 0, right = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) (x < kW / 2 ? left : right) += out[(y * kW + x) * 4];
    }
    return std::pair(left, right);
  };
  for (const char* pattern : {"labyrinth", "spots"}) {
    SCOPED_TRACE(pattern);
    P p = pixels_params(pattern);
    const auto [l0, r0] = half_means(render(p, src));
    p.sourceInfluence = 1.0f;
    const auto [l1, r1] = half_means(render(p, src));
    EXPECT_GT(r1 - l1, r0 - l0 + 0.05 * 255 * kW * kH / 2);
  }
}

TEST(MorphogenesisArm, ParameterAndSizeMessages) {
  const Bytes src = source_frame();
  const quorvane::json::Value bad = *quorvane::json::parse(R"({"spacing": "wide"})");
  DispatchRequest r;
  r.effect_type = "morphogenesis";
  r.pixels = src;
  r.width = kW;
  r.height = kH;
  auto out = run_morphogenesis_arm(CpuArmCall{r, bad, "morphogenesis"});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("Invalid morphogenesis parameters: ")) << out.error();
}

}  // namespace
