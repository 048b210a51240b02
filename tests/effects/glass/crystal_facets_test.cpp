#include "effects/glass/crystal_facets.h"

#include <gtest/gtest.h>

#include "effects/optics/gpu_or_skip.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "effects/shatter/shatter.h"
#include "effects/shatter/tess_test_frame.h"

namespace {

using namespace quorvane::effects;

runtime::PerPixelParams facets(uint32_t w, uint32_t h, float bevel, float dispersion,
                               float relief) {
  auto b = runtime::make_per_pixel_params(kCrystalFacetsKernel, w, h);
  b.params_a = {7.0f, 0.9f, 2.5f, bevel};
  b.params_b = {dispersion, relief, 0.8f, 0.6f};
  b.params_c = {0.55f, 0.7f, runtime::seed_bits(321), 0.0f};
  return b;
}

// Flat facets without bevel, relief or dispersion read every pixel where it is (the shade is
// the ambient plus the flat light, the same everywhere).
TEST(CrystalFacets, FlatFacetsOnlyShade) {
  const auto frame = quorvane::effects::testing::tess_test_frame(17, 13);
  const auto out = crystal_facets_cpu(frame, 17, 13, facets(17, 13, 0, 0, 0));
  for (size_t i = 3; i < frame.size(); i += 4) ASSERT_EQ(out[i], frame[i]);
  EXPECT_NE(out, frame);
}

TEST(CrystalFacets, CpuTwinOfTheGpuKernel) {
  runtime::install_gpu_per_pixel_pass();
  struct Case {
    uint32_t w, h;
    float bevel, dispersion, relief;
  };
  const Case cases[] = {{1, 1, 1, 0, 0.5f}, {17, 13, 0, 0, 0.8f}, {64, 48, 2.5f, 1.5f, 0.6f}};
  for (const Case& c : cases) {
    const auto frame = quorvane::effects::testing::tess_test_frame(c.w, c.h);
    const auto block = facets(c.w, c.h, c.bevel, c.dispersion, c.relief);
    auto gpu = run_cell_kernel("Crystal facets", runtime::GpuFailurePolicy::dispatch, block, frame,
                               c.w, c.h);
    QV_GPU_OR_SKIP(gpu);
    const auto cpu = crystal_facets_cpu(frame, c.w, c.h, block);
    ASSERT_EQ(gpu->size(), cpu.size());
    // The same facet everywhere (a wrong facet tilts and lights a whole region differently):
    // at most one byte of float rounding apart.
    for (size_t i = 0; i < cpu.size(); ++i) {
      ASSERT_NEAR((*gpu)[i], cpu[i], 1) << c.w << "x" << c.h << " byte " << i;
    }
  }
}

}  // namespace
