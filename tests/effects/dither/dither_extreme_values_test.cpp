// Dither cells wider than the frame and angles without a direction: a cell of any width
// beyond the frame is one cell over the frame; an infinite angle marches as angle 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "effects/dither/dither_kernels.h"
#include "effects/dither/dither_parameters.h"

namespace quorvane::effects {
namespace {

std::vector<uint8_t> dither_extreme_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 53 % 256);
  return f;
}

TEST(DitherExtremeValues, CellsWiderThanTheFrameAreOneCell) {
  const std::vector<uint8_t> px = dither_extreme_frame(7, 5);
  const CellKernel identity = [](std::span<const uint8_t> f, uint32_t,
                                 uint32_t) -> std::expected<std::vector<uint8_t>, std::string> {
    return std::vector<uint8_t>(f.begin(), f.end());
  };
  const auto one_cell = run_downsampled(px, 7, 5, 7, identity);
  ASSERT_TRUE(one_cell);
  for (const uint32_t cell : {4294967295u, 4294967290u, 2147483648u}) {
    EXPECT_EQ(cells_covering(7, cell), 1u) << cell;
    const auto out = run_downsampled(px, 7, 5, cell, identity);
    ASSERT_TRUE(out) << cell;
    EXPECT_EQ(*out, *one_cell) << cell;
  }
  EXPECT_EQ(cells_covering(7, 2), 4u);
  EXPECT_EQ(cells_covering(8, 2), 4u);
}

TEST(DitherExtremeValues, AnInfiniteDiffuseAngleMarchesAsZero) {
  const std::vector<uint8_t> px = dither_extreme_frame(9, 6);
  DitherParameters p;
  p.method = "modulated_diffuse";
  const auto zero = modulated_diffuse_march(px, 9, 6, resolve_modulated_diffuse_config(p, 9, 6));
  for (const float angle :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    p.diffuseAngle = angle;
    EXPECT_EQ(modulated_diffuse_march(px, 9, 6, resolve_modulated_diffuse_config(p, 9, 6)), zero)
        << angle;
  }
}

}  // namespace
}  // namespace quorvane::effects
