/*
 * Checks the shape grid effect from its parameters to its drawn pixels. The first tests need no
 * GPU: they follow the parameters into clamped kernel values and then into the packed block, and
 * check how bad or empty frames are handled. The later ones draw small synthetic frames and look
 * at ink, paper and alpha, and they skip when no GPU is present. The last goes through the texture
 * effect's dispatch and must match a direct run.
 */
#include "effects/shape_grid/shape_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/mosaic/relief_checks.h"
#include "effects/optics/gpu_or_skip.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;
using quorvane::effects::testing::dispatch_json;

TEST(ShapeGrid, KernelParamsAndBlock) {
  // Names match by exact case, and a name without a code of its own gives 0, so "Dots" ends up
  // with the same code as "mixed".
  const std::pair<const char*, float> sets[] = {
      {"dots", 1},     {"crosses", 2},   {"lines", 3},     {"diamonds", 4}, {"dominoes", 5},
      {"rings", 6},    {"triangles", 7}, {"sparkles", 8},  {"Dots", 0},     {"mixed", 0}};
  ShapeGridParameters p;
  for (auto [set, code] : sets) {
    p.shapeSet = set;
    EXPECT_EQ(shape_grid_kernel_params(p, 100, 50).shape, code) << set;
  }
  p.shapeCellSize = 2;  // percent of 50: 1 px, raised to 4
  EXPECT_EQ(shape_grid_kernel_params(p, 100, 50).cell_size, 4.0f);
  p.shapeCellSize = 20;
  p.shapeCellSizeUnit = "px";
  // The values from here on lie outside their ranges on purpose: a gap of 0.9 comes back as 0.7, a
  // density of -1 as 0 and a relief of 4 as 1.
  p.shapeGap = 0.9f;
  p.shapeDensity = -1;
  p.shapeRelief = 4;
  p.shapeLightAngle = 90;
  p.shapeColorMode = "mono";
  p.printInkColor = "#ff8000";
  p.printPaperColor = "#00000080";  // alpha dropped
  const auto k = shape_grid_kernel_params(p, 100, 50);
  EXPECT_EQ(k.cell_size, 20.0f);
  EXPECT_FLOAT_EQ(k.gap, 0.7f);
  EXPECT_EQ(k.density, 0.0f);
  EXPECT_EQ(k.relief, 1.0f);
  EXPECT_TRUE(k.mono);
  const auto b = shape_grid_block(k, 100, 50);
  EXPECT_EQ(b.kernel_id, kShapeGridKernel);
  // With the light at 90 degrees this pair is (0, -1). The first value gets a tolerance because a
  // float cosine of a right angle is not exactly zero.
  EXPECT_NEAR(b.params_b.z, 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(b.params_b.w, -1.0f);
  EXPECT_EQ(b.params_c.x, 1.0f);
  // Colours are packed on a 0 to 255 scale: the ink "#ff8000" gives 255 and 128 in its first two
  // channels. The fourth value is 255 for both colours, even though the paper colour was written
  // with an alpha of 80 hex.
  EXPECT_EQ(b.params_d.x, 255.0f);
  EXPECT_EQ(b.params_d.y, 128.0f);
  EXPECT_EQ(b.params_d.w, 255.0f);
  EXPECT_EQ(b.params_e.w, 255.0f);
  p.shapeColorMode = "Mono";
  EXPECT_FALSE(shape_grid_kernel_params(p, 100, 50).mono);
}

// A 2 x 2 frame needs 2 * 2 * 4 = 16 bytes, so 15 are refused. A 0 x 0 frame with no bytes is
// valid and returns an empty result instead of an error.
TEST(ShapeGrid, FrameChecksAndNoGpu) {
  auto bad = run_shape_grid(Bytes(15), 2, 2, ShapeGridParameters{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Shape Grid: image size mismatch (15 vs 16)");
  EXPECT_TRUE(run_shape_grid({}, 0, 0, ShapeGridParameters{})->empty());
  quorvane::effects::testing::expect_gpu_adapter_text("Shape Grid", [](const Bytes& px, uint32_t w, uint32_t h) {
    return run_shape_grid(px, w, h, ShapeGridParameters{});
  });
}

Bytes flat_frame(uint32_t w, uint32_t h, uint8_t v) {
  Bytes px(size_t{w} * h * 4, v);
  // Alpha varies from 153 to 249 across the pixels, so a pass that writes a constant alpha or
  // mixes up pixels shows in the alpha check.
  for (size_t i = 3; i < px.size(); i += 4) px[i] = static_cast<uint8_t>(150 + i % 100);
  return px;
}

// Ink and paper have fixed, far-apart colours here, so a test can tell them apart from the output
// bytes alone. The cell size is in pixels and the gap is zero, which makes the cell positions easy
// to work out.
ShapeGridParameters mono_grid(const char* set, float cell) {
  ShapeGridParameters p;
  p.shapeSet = set;
  p.shapeCellSize = cell;
  p.shapeCellSizeUnit = "px";
  p.shapeGap = 0;
  p.shapeColorMode = "mono";
  p.printInkColor = "#102030";
  p.printPaperColor = "#f0e0d0";
  return p;
}

// Full dots on a black frame: cell centres are the ink, cell corners the paper, alpha kept.
TEST(ShapeGridGpu, DarkCellsGetLargeInkDotsOnPaper) {
  const uint32_t w = 40, h = 40;
  const Bytes frame = flat_frame(w, h, 0);
  auto out = run_shape_grid(frame, w, h, mono_grid("dots", 20));
  QV_GPU_OR_SKIP(out);
  // Cells of 20 pixels in a 40 pixel frame have their centres at 10 and 30. Going back 9 pixels
  // both ways lands near the cell's corner, for example (1, 1) for the centre (10, 10), about 12.7
  // pixels away and outside the dot.
  for (uint32_t cy : {10u, 30u}) {
    for (uint32_t cx : {10u, 30u}) {
      const size_t i = (size_t{cy} * w + cx) * 4;
      EXPECT_EQ(Bytes(out->begin() + i, out->begin() + i + 3), (Bytes{0x10, 0x20, 0x30}));
      const size_t corner = (size_t{cy - 9} * w + cx - 9) * 4;
      EXPECT_EQ(Bytes(out->begin() + corner, out->begin() + corner + 3),
                (Bytes{0xf0, 0xe0, 0xd0}));
    }
  }
  for (size_t i = 3; i < frame.size(); i += 4) ASSERT_EQ((*out)[i], frame[i]);
}

// An infinite angle (1e39 in a project) has no direction: the grid and its relief light fall
// as at angle 0, where the grid filled the frame with one flat colour.
TEST(ShapeGridGpu, AnInfiniteAngleDrawsAsAngleZero) {
  const uint32_t w = 40, h = 40;
  Bytes frame = flat_frame(w, h, 0);
  // The red channel becomes a ramp from 0 in the first column to 39 * 6 = 234 in the last, so the
  // cells differ in tone and a wrongly turned grid has something to show.
  for (size_t i = 0; i < frame.size(); i += 4) frame[i] = uint8_t(i / 4 % w * 6);
  const float inf = std::numeric_limits<float>::infinity();
  ShapeGridParameters grid = mono_grid("crosses", 8);
  // The light angle only matters when there is relief to shade, so relief is set to its maximum.
  grid.shapeRelief = 1;
  // The two angle fields are tried one at a time through member pointers; the other one keeps its
  // default in both copies, so a difference can come only from the angle under test.
  for (auto angle : {&ShapeGridParameters::shapeAngle, &ShapeGridParameters::shapeLightAngle}) {
    for (const float value : {inf, -inf}) {
      ShapeGridParameters zero = grid, endless = grid;
      zero.*angle = 0;
      endless.*angle = value;
      auto want = run_shape_grid(frame, w, h, zero);
      // The first run decides whether a GPU is there; after it succeeds, an error from the second
      // run is a real failure.
      QV_GPU_OR_SKIP(want);
      auto got = run_shape_grid(frame, w, h, endless);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *want) << value;
    }
  }
}

// Every shape set covers some of the paper with ink on a mid-grey frame (the domino body
// at a third of the ink), each differently; the mixed set draws none of them alone.
TEST(ShapeGridGpu, EverySetDrawsItsOwnShape) {
  const uint32_t w = 48, h = 48;
  const Bytes frame = flat_frame(w, h, 110);
  std::vector<Bytes> seen;
  for (const char* set : {"dots", "crosses", "lines", "diamonds", "dominoes", "rings",
                          "triangles", "sparkles", "mixed"}) {
    ShapeGridParameters p = mono_grid(set, 12);
    p.shapeRelief = 0.5f;
    auto out = run_shape_grid(frame, w, h, p);
    QV_GPU_OR_SKIP(out);
    size_t ink = 0, paper = 0;
    for (size_t i = 0; i < out->size(); i += 4) {
      // The red channel separates the two colours: ink has 0x10 and paper 0xf0. A domino body at a
      // third of the ink comes to about 240 - 224 / 3 = 165, still below 0xc0 (192). Pixels
      // between the two limits count as neither.
      ink += (*out)[i] < 0xc0;
      paper += (*out)[i] > 0xd0;
    }
    EXPECT_GT(ink, 20u) << set;
    EXPECT_GT(paper, 20u) << set;
    // Each result is compared with all the earlier ones, so two sets that draw alike fail
    // whichever order they stand in.
    for (const Bytes& other : seen) EXPECT_NE(*out, other) << set;
    seen.push_back(std::move(*out));
  }
}

TEST(ShapeGridGpu, TheTextureArmRunsTheShapeGrid) {
  const uint32_t w = 16, h = 12;
  const Bytes frame = flat_frame(w, h, 90);
  auto got = dispatch_json(
      "texture",
      R"({"effectType":"shape_grid","shapeSet":"rings","shapeCellSize":6,"shapeCellSizeUnit":"px"})",
      frame, w, h);
  QV_GPU_OR_SKIP(got);
  // These values must repeat the JSON above, since the dispatched pixels are compared byte for
  // byte with a direct run.
  ShapeGridParameters p;
  p.shapeSet = "rings";
  p.shapeCellSize = 6;
  p.shapeCellSizeUnit = "px";
  EXPECT_EQ(got->pixels, *run_shape_grid(frame, w, h, p));
  auto err = dispatch_json("texture", R"({"effectType":"shape_grid","shapeGap":"x"})", frame, w, h);
  ASSERT_FALSE(err);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the parser's own text after it open.
  EXPECT_EQ(err.error().rfind("Invalid shape grid parameters: ", 0), 0u) << err.error();
}

}  // namespace
