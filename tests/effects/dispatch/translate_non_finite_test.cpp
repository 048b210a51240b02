// A translate whose map holds a non-finite number (an angle, skew, shift, scale or corner too
// large to be a float) renders the same frame on both dispatch paths: the resident path leaves
// such a map to the CPU kernel instead of passing the input through as if the map were the
// identity.
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/context/gpu_context.h"
#include "support/render_scale_runs.h"

namespace quorvane::effects {
namespace {

std::vector<uint8_t> non_finite_ramp(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < f.size(); ++i)
    f[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 37 % 251);
  return f;
}

TEST(TranslateNonFinite, BothPathsDrawTheSameFrame) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  const char* cases[] = {
      R"({"skewX":1e39})",
      R"({"skewY":-1e39})",
      R"({"perspectiveTlX":1e39})",
      R"({"perspectiveBrY":-1e39})",
      R"({"transform":{"translate":[0.5,0.5],"rotate":1e39,"scale":[1,1],"anchor":[0.5,0.5]}})",
      R"({"transform":{"translate":[1e39,0.5],"rotate":0,"scale":[1,1],"anchor":[0.5,0.5]}})",
      R"({"transform":{"translate":[0.5,0.5],"rotate":0,"scale":[1e39,1],"anchor":[0.5,0.5]}})",
      R"({"skewX":1e39,"boundary":"clamp"})",
  };
  constexpr uint32_t w = 12, h = 8;
  const std::vector<uint8_t> px = non_finite_ramp(w, h);
  for (const char* text : cases) {
    const std::vector<uint8_t> cpu =
        quorvane::testing::dispatch_at_scale("translate", text, px, w, h, 1.0f);
    ASSERT_EQ(cpu.size(), px.size()) << text;
    const std::optional<std::vector<uint8_t>> resident =
        quorvane::testing::resident_at_scale("translate", text, px, w, h, 1.0f);
    if (resident) {
      EXPECT_EQ(*resident, cpu) << text;
    }
  }
}

}  // namespace
}  // namespace quorvane::effects
