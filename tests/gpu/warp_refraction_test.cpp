// The refraction pass on the software driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "core_test_frames.h"
#include "effects/refraction/refraction.h"
#include "gpu/context/readback.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

// Runs the refraction effect on small ramp frames, first against a line pattern worked out again
// here on the CPU, then with failures injected into the readback. With zero strength the output
// must be the source colour times the pattern, alpha kept, while a pixel of alpha 0 comes out as
// four zeros. The failure test changes process-wide state, so it restores that state and finishes
// with a normal run.
TEST(WarpRefraction, ZeroStrengthIsThePlainCarrierAndClearPixelsStayClear) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 50, h = 30;
  auto src = ramp_frame(w, h);
  src[(7 * w + 9) * 4 + 3] = 0;
  effects::RefractionParameters p;
  p.refractionStrength = 0;
  p.lineSpacing = 6;
  p.lineSpacingUnit = "px";
  p.lineDirection = 20;
  p.scanDirection = 30;
  auto out = effects::run_refraction(src, w, h, p);
  ASSERT_TRUE(out.has_value()) << out.error();
  const auto g = effects::refraction_resident_params(p, w, h);
  size_t off = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = (size_t{y} * w + x) * 4;
      if (src[i + 3] == 0) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ((*out)[i + c], 0);
        continue;
      }
      const float carrier = g.omega * (x * g.cos_t + y * g.sin_t) + g.phase_off;
      // The profile is a raised cosine, squared: a carrier of 0 gives 1, a carrier of pi / 2 gives
      // 0.25. The clamp keeps rounding from pushing the base outside 0 to 1 before the power.
      const float prof = std::pow(std::clamp(0.5f + 0.5f * std::cos(carrier), 0.0f, 1.0f), 2.0f);
      // Adding 0.5 before the floor rounds to the nearest level: 200 at a profile of 0.25 expects
      // 50. A difference of one level is allowed for float rounding on the GPU.
      for (int c = 0; c < 3; ++c) off += std::abs(int((*out)[i + c]) - int(std::floor(src[i + c] * prof + 0.5f))) > 1;
      EXPECT_EQ((*out)[i + 3], src[i + 3]);
    }
  }
  EXPECT_EQ(off, 0u);
  // With strength the channels split where the picture changes.
  p.refractionStrength = 0.8f;
  auto split = effects::run_refraction(src, w, h, p).value();
  EXPECT_NE(split, *out);
}

// A failed readback gives the input back after one fallback event; a readback failure
// thrown inside becomes the GPU adapter error.
TEST(WarpRefraction, ReadbackFailuresFallBackOrFail) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 12, h = 8;
  const auto src = ramp_frame(w, h);
  const effects::RefractionParameters p;
  {
    // The destructor clears the flag even when an ASSERT leaves the test early; otherwise later
    // GPU tests in the same process would still see a lost device.
    struct LostReset {
      ~LostReset() { gpu_device_lost.store(false); }
    } reset;
    gpu_device_lost.store(true);
    LogCapture log;
    auto out = effects::run_refraction(src, w, h, p);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, src);
    const auto events = log.with_message("GPU readback fallback used");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("operation"), "refraction.readback");
  }
  {
    // The hook is global too, so it is removed on the way out of this block by the same means.
    struct HookReset {
      ~HookReset() { set_gpu_readback_after_wait_hook(nullptr); }
    } reset;
    set_gpu_readback_after_wait_hook([] { throw std::runtime_error("map failed: injected"); });
    LogCapture log;
    auto out = effects::run_refraction(src, w, h, p);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(),
              "Refraction requires a GPU adapter: GPU readback failed in gpu_refraction: panic: map failed: injected");
    EXPECT_EQ(log.with_message("GPU readback panic converted to recoverable error").size(), 1u);
  }
  // With the flag and the hook both reset, the same call must render again, which shows that
  // neither failure leaves a lasting effect.
  auto ok = effects::run_refraction(src, w, h, p);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_NE(*ok, src);
}

}  // namespace
}  // namespace quorvane::gpu
