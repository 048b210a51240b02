// The liquify pass against the CPU liquify kernel on the software driver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/liquify/liquify.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

TEST(WarpLiquifyTwin, EveryKindAndBoundaryMatchesTheCpu) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 64, h = 48;
  const auto src = ramp_frame(w, h);
  for (const char* boundary : {"clamp", "wrap", "mirror"}) {
    for (bool bilinear : {true, false}) {
      effects::LiquifyParameters p;
      p.boundary = boundary;
      p.bilinear = bilinear;
      effects::LiquifyAnchor push{"forward_warp", 0.1f, 0.5f, 0.3f, -0.1f, 20, 1};
      effects::LiquifyAnchor twirl{"twirl", 0.6f, 0.4f, 0, 0, 15, 2.5f};
      effects::LiquifyAnchor pucker{"pucker", 0.8f, 0.8f, 0, 0, 12, 0.6f};
      effects::LiquifyAnchor bloat{"bloat", 0.3f, 0.2f, 0, 0, 10, 0.8f};
      p.anchors = {push, twirl, pucker, bloat};
      const auto plan = effects::liquify_resident_params(p, w, h);
      ASSERT_TRUE(plan.has_value());
      auto gpu = run_liquify_gpu(plan->params, plan->anchors, src);
      ASSERT_TRUE(gpu.has_value()) << gpu.error();
      const auto cpu = effects::apply_liquify(src, w, h, p).value();
      ASSERT_NE(cpu, src);
      size_t off = 0;
      for (size_t i = 0; i < cpu.size(); ++i) off += std::abs(int(cpu[i]) - int((*gpu)[i])) > 1;
      // Float rounding may move a nearest tap across a pixel edge now and then.
      EXPECT_LE(off, cpu.size() / 500) << boundary << " " << bilinear;
    }
  }
}

}  // namespace
}  // namespace quorvane::gpu
