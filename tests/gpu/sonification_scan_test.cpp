// The sonification scan and filter rack on lavapipe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "effects/sonification/sonification.h"
#include "effects/sonification/sonification_gpu.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/sonification/scan_plan.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

namespace es = effects::sonification;
using Bytes = std::vector<uint8_t>;

Bytes smooth(uint32_t w, uint32_t h) {
  Bytes px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(20 + 3 * x);
      p[1] = static_cast<uint8_t>(30 + 2 * y);
      p[2] = static_cast<uint8_t>(100 + x + y);
      p[3] = static_cast<uint8_t>(180 + (x + y));
    }
  }
  return px;
}

// A block whose mode passes the stream through unchanged.
SonificationGpuParams pass_through(uint32_t samples, float angle, float layout = 0.0f) {
  SonificationGpuParams b;
  b.sample_count = samples;
  b.mode = 99;
  b.layout = layout;
  b.scan_angle = angle;
  return b;
}

Bytes run(const GpuContext& ctx, const SonificationGpuParams& block, const Bytes& px, uint32_t w,
          uint32_t h) {
  auto out = es::run_sonification_scan(ctx, block, px, w, h);
  EXPECT_TRUE(out) << out.error();
  return out ? *out : Bytes{};
}

// The largest channel difference away from the border (where the rotated rows end).
int interior_error(const Bytes& a, const Bytes& b, uint32_t w, uint32_t h) {
  int worst = a.size() == b.size() ? 0 : 255;
  for (uint32_t y = 2; y + 2 < h && worst < 255; ++y) {
    for (uint32_t x = 2; x + 2 < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        const size_t i = (size_t{y} * w + x) * 4 + c;
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
      }
    }
  }
  return worst;
}

// Gather then restore with a pass-through filter gives the frame back: exactly at 0 degrees
// (plain order), and at 90 and 30 degrees within the two bilinear resamplings of the
// rotated grid (at 90 degrees the single-precision cosine makes the grid one column wider
// than the frame is high, so its positions sit half a pixel off the frame's).
TEST(SonificationScan, GatherThenRestoreIsTheIdentity) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const uint32_t w = 40, h = 24;
  const Bytes px = smooth(w, h);
  EXPECT_EQ(run(*ctx, pass_through(w * h * 4, 0.0f), px, w, h), px);
  for (const float angle : {90.0f, 30.0f}) {
    const SonificationScanPlan plan = build_sonification_scan_plan(w, h, angle);
    const Bytes turned = run(*ctx, pass_through(plan.stream_length * 4, angle), px, w, h);
    EXPECT_LE(interior_error(turned, px, w, h), 1) << angle;
  }
}

TEST(SonificationRack, LayoutsAlphaAndEcho) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const uint32_t w = 16, h = 4;
  const Bytes px = smooth(w, h);
  // RGB layout: alpha survives a filter that changes the colours.
  SonificationGpuParams crush = pass_through(w * h * 3, 0.0f, 1.0f);
  crush.mode = 9;
  crush.values[0] = 1.0f;
  crush.values[1] = 1.0f;
  crush.values[2] = 2.0f;
  crush.values[3] = 1.0f;
  const Bytes rgb = run(*ctx, crush, px, w, h);
  ASSERT_EQ(rgb.size(), px.size());
  bool changed = false;
  for (size_t i = 0; i < px.size(); ++i) {
    if (i % 4 == 3) {
      EXPECT_EQ(rgb[i], px[i]);
    } else {
      changed |= rgb[i] != px[i];
    }
  }
  EXPECT_TRUE(changed);
  // An echo whose delay reaches before the stream start reads silence there: the first
  // samples are x * in_gain * out_gain.
  SonificationGpuParams echo = pass_through(w * h * 4, 0.0f);
  echo.mode = 0;
  echo.values[0] = 1.0f;
  echo.values[1] = 1.0f;
  echo.values[2] = 1000.0f;  // 44100 samples, longer than the stream
  echo.values[3] = 0.9f;
  EXPECT_EQ(run(*ctx, echo, px, w, h), px);
}

TEST(SonificationRack, DispatchShape) {
  const RackDispatch small = sonification_rack_dispatch(0);
  EXPECT_EQ(small.groups_x, 1u);
  EXPECT_EQ(small.groups_y, 1u);
  const RackDispatch big = sonification_rack_dispatch(20'000'000);
  EXPECT_EQ(big.groups_x, 65535u);
  EXPECT_EQ(big.groups_y, 2u);
  EXPECT_EQ(big.x_stride, 16776960u);
}

// Endless settings (1e39 in a project reads as infinity) filter as the farthest finite ones,
// 2^24: an echo or chorus decay times the silence before the stream, a compressor threshold
// that cancels itself in the gain, an endless knee and an endless flanger speed were not a
// number and blackened the frame.
TEST(SonificationRack, EndlessSettingsFilterAsTheFarthest) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const uint32_t w = 32, h = 16;
  const Bytes px = smooth(w, h);
  const float inf = std::numeric_limits<float>::infinity(), farthest = 16777216.0f;
  using P = effects::SonificationParameters;
  const struct {
    const char* type;
    std::optional<float> P::*field;
    float value, held;
  } cases[] = {
      {"echo", &P::decay, inf, farthest},
      {"chorus", &P::decay, -inf, -farthest},
      {"compressor", &P::threshold, inf, farthest},
      {"compressor", &P::threshold, -inf, -farthest},
      {"compressor", &P::softKnee, inf, farthest / 10.0f},
      {"flanger", &P::speed, inf, farthest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.value));
    P endless;
    endless.effectType = c.type;
    endless.speedUnit = "Hz";
    P far = endless;
    endless.*c.field = c.value;
    far.*c.field = c.held;
    const auto want = es::prepare_sonification_gpu_params(far, w, h);
    const auto got = es::prepare_sonification_gpu_params(endless, w, h);
    ASSERT_TRUE(want && got);
    EXPECT_EQ(run(*ctx, *got, px, w, h), run(*ctx, *want, px, w, h));
  }
}

TEST(SonificationEffectGpu, FrameOfTheEffectOnTheGpu) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const Bytes px = smooth(32, 16);
  effects::SonificationParameters p;
  p.effectType = "echo";
  p.delay = 2.0f;
  p.scanDirection = 45.0f;
  p.ignoreAlpha = true;
  const auto out = es::apply_sonification_effect(px, 32, 16, p, std::nullopt, nullptr);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->size(), px.size());
  EXPECT_NE(*out, px);
  // The colours are filtered, the alpha set aside comes back through the two rotations.
  EXPECT_GT((*out)[(8 * 32 + 16) * 4 + 3], 150);
}

}  // namespace
}  // namespace quorvane::gpu
