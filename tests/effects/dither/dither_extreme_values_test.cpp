// Dither cells wider than the frame and angles without a direction: a cell of any width
// beyond the frame is one cell over the frame; an infinite angle marches as angle 0; the
// sheared lines of the march cover every pixel of a large frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "effects/dither/dither.h"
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

// An infinite field angle screens as angle 0 and an endless wave count carries as no wave,
// instead of thresholds and carries that are not a number and a black frame.
TEST(DitherExtremeValues, EndlessFieldAnglesAndWaveCyclesDitherAsZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<uint8_t> px = dither_extreme_frame(12, 8);
  const struct {
    const char* name;
    const char* method;
    float DitherParameters::*field;
    float value;
  } cases[] = {
      {"fieldAngle", "procedural", &DitherParameters::fieldAngle, inf},
      {"fieldAngle", "procedural", &DitherParameters::fieldAngle, -inf},
      {"fieldSecondaryAngle", "procedural", &DitherParameters::fieldSecondaryAngle, inf},
      {"waveCycles", "modulated_diffuse", &DitherParameters::waveCycles, inf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    DitherParameters p;
    p.method = c.method;
    p.fieldPattern = "sine";
    p.fieldBlendMode = "add";
    p.fieldSecondaryPattern = "sine";
    p.waveAmplitude = 0.5f;
    const auto zero = apply_dither_cpu(px, 12, 8, p);
    ASSERT_TRUE(zero) << zero.error();
    p.*c.field = c.value;
    const auto endless = apply_dither_cpu(px, 12, 8, p);
    ASSERT_TRUE(endless) << endless.error();
    EXPECT_EQ(*endless, *zero);
  }
}

// A flat grey of 100 is never a two-level output, so a pixel still at 100 was skipped by
// every line. These sizes and angles put a line crossing where the product of column and
// slope ends just below one half, which a float sum with the line index rounded away.
TEST(DitherExtremeValues, TheMarchReachesEveryPixelOfALargeFrame) {
  const struct {
    uint32_t w, h;
    float angle;
  } cases[] = {{1440, 1440, 200}, {1920, 1080, 200}, {1440, 1440, 20}, {1080, 1920, 250}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> px(static_cast<size_t>(c.w) * c.h * 4, 100);
    DitherParameters p;
    p.method = "modulated_diffuse";
    p.channels = "mono";
    p.diffuseAngle = c.angle;
    const auto out =
        modulated_diffuse_march(px, c.w, c.h, resolve_modulated_diffuse_config(p, c.w, c.h));
    size_t unmarched = 0;
    for (size_t i = 0; i < out.size(); i += 4) unmarched += out[i] == 100 ? 1 : 0;
    EXPECT_EQ(unmarched, 0u) << c.w << "x" << c.h << " at " << c.angle;
  }
}

}  // namespace
}  // namespace quorvane::effects
