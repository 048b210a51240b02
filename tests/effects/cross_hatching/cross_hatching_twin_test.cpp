// The cross-hatching pass against its CPU twin, and the CPU twin as the fallback without a GPU.
#include <gtest/gtest.h>

#include "effects/shatter/tess_test_frame.h"

#include <cstdlib>

#include "effects/cross_hatching/cross_hatching.h"
#include "effects/optics/gpu_or_skip.h"
#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

Bytes photo(uint32_t w, uint32_t h) {
  return quorvane::effects::testing::tess_test_frame(w, h);
}

// A few pixels may land on the other side of a line edge or a hash step where the GPU's sin
// and division round differently; everything else is the same byte.
TEST(CrossHatchingTwin, ThePassAndTheCpuTwinDrawTheSameHatching) {
  const uint32_t w = 61, h = 43;
  const Bytes frame = photo(w, h);
  auto with = [](auto edit) {
    CrossHatchingParameters p;
    p.lineSpacing = 5;
    p.lineSpacingUnit = "px";
    p.lineThickness = 1.5f;
    p.lineThicknessUnit = "px";
    edit(p);
    return p;
  };
  const CrossHatchingParameters cases[] = {
      with([](auto&) {}),
      with([](auto& p) { p.style = "etching"; p.layerCount = 4; p.background = "blackPaper"; }),
      with([](auto& p) { p.printColorMode = "duotone"; p.printInkColor = "#203040"; p.background = "transparent"; p.hatchOverprint = 0.7f; }),
      with([](auto& p) { p.background = "transparent"; p.hatchLineRoughness = 0.6f; p.hatchEdgeBoost = 1; p.threshold = 0.8f; }),
  };
  for (const CrossHatchingParameters& p : cases) {
    auto gpu_out = apply_cross_hatching(frame, w, h, p);
    ASSERT_TRUE(gpu_out) << gpu_out.error();
    if (!quorvane::gpu::gpu_context_available()) GTEST_SKIP() << "no GPU: the twin is the path";
    const Bytes cpu = cross_hatching_cpu(frame, resolve_cross_hatching_params(p, w, h));
    size_t off = 0;
    for (size_t i = 0; i < cpu.size(); ++i) off += std::abs(int(cpu[i]) - int((*gpu_out)[i])) > 1;
    EXPECT_LE(off, cpu.size() / 200) << p.style << " " << p.background;
    EXPECT_NE(cpu, frame);
  }
}

TEST(CrossHatchingTwin, WithoutAGpuTheCpuTwinDraws) {
  if (quorvane::gpu::shared_gpu_context()) GTEST_SKIP() << "the process holds a GPU context";
  const Bytes frame = photo(20, 12);
  CrossHatchingParameters p;
  auto out = apply_cross_hatching(frame, 20, 12, p);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, cross_hatching_cpu(frame, resolve_cross_hatching_params(p, 20, 12)));
}

}  // namespace
