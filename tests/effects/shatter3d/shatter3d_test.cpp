#include "effects/shatter3d/shatter3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "effects/optics/gpu_or_skip.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;

TEST(Shatter3d, Block) {
  Shatter3dParameters p;  // percent lengths of the 300-pixel side
  p.originX = 2;          // limited to 1
  p.spin = 90;
  auto b = shatter_3d_resident_params(p, 300, 400);
  EXPECT_EQ(b.kernel_id, kShatter3dKernel);
  EXPECT_FLOAT_EQ(b.params_a.x, 0.45f);
  EXPECT_FLOAT_EQ(b.params_a.y, 299.0f);
  EXPECT_FLOAT_EQ(b.params_a.z, 0.5f * 399.0f);
  EXPECT_FLOAT_EQ(b.params_a.w, 19.5f);
  EXPECT_FLOAT_EQ(b.params_b.y, 24.0f);
  EXPECT_FLOAT_EQ(b.params_b.z, 15.0f);
  EXPECT_FLOAT_EQ(b.params_b.w, 1.5707964f);
  EXPECT_FLOAT_EQ(b.params_c.z, 0.75f);
  EXPECT_FLOAT_EQ(b.params_c.w, 1.35f);
  EXPECT_FLOAT_EQ(b.params_d.w, (0.065f * 19.5f + 0.75f * 1.35f) * 0.22f);

  Shatter3dParameters small;
  small.shardSize = 1;
  small.shardSizeUnit = "px";
  small.gap = -3;
  small.progress = 0.5f;
  b = shatter_3d_resident_params(small, 300, 400);
  EXPECT_EQ(b.params_a.w, 2.0f);
  EXPECT_EQ(b.params_c.z, 0.0f);
}

TEST(Shatter3d, ProgressZeroLeavesTheImageWhole) {
  const std::vector<uint8_t> frame(8 * 6 * 4, 77);
  Shatter3dParameters p;
  p.progress = 0;
  EXPECT_TRUE(shatter_3d_is_identity(shatter_3d_resident_params(p, 8, 6)));
  EXPECT_EQ(*run_shatter_3d(frame, 8, 6, p), frame);  // no GPU work: runs without one
  EXPECT_EQ(run_shatter_3d(frame, 8, 5, p).error(), "3D Shatter: image size mismatch (192 vs 160)");
}

TEST(Shatter3d, WithoutGpuTheEffectNamesItself) {
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  runtime::install_gpu_per_pixel_pass();
  auto context = quorvane::gpu::shared_gpu_context();
  if (context) GTEST_SKIP() << "the process already holds a GPU context";
  const std::vector<uint8_t> frame(8 * 6 * 4, 77);
  EXPECT_EQ(run_shatter_3d(frame, 8, 6, Shatter3dParameters{}).error(),
            "3D Shatter requires a GPU adapter: " + context.error());
}

// Columns of one colour each (the colour depends on x only).
std::vector<uint8_t> column_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    const uint32_t x = static_cast<uint32_t>(i / 4 % w);
    px[i] = static_cast<uint8_t>(x * 4);
    px[i + 1] = static_cast<uint8_t>(250 - x * 3);
    px[i + 2] = static_cast<uint8_t>((x * 37) % 256);
    px[i + 3] = 255;
  }
  return px;
}

Shatter3dParameters flat_plates() {
  Shatter3dParameters p;
  p.shardSize = 9;
  p.shardSizeUnit = "px";
  p.spread = p.gravity = p.spin = p.tilt = p.depth = p.gap = p.bevel = 0;
  p.specular = p.crackStrength = p.dispersion = 0;
  p.ambient = 1;
  p.seed = 5;
  return p;
}

// Unmoved, unlit plates: every pixel finds its own shard and samples itself.
TEST(Shatter3dGpu, StillPlatesShowTheImage) {
  const uint32_t w = 61, h = 47;
  std::vector<uint8_t> frame(size_t{w} * h * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 7919) % 251);
  for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
  Shatter3dParameters p = flat_plates();
  p.progress = 0.6f;
  auto out = run_shatter_3d(frame, w, h, p);
  QV_GPU_OR_SKIP(out);
  for (size_t i = 0; i < frame.size(); ++i) {
    ASSERT_NEAR((*out)[i], frame[i], 1) << "byte " << i;
  }
}

// Plates that only fall, each by its own distance: a pixel shows its column's colour when a
// plate covers it, else that colour mixed 0.72 toward the dark backing (4, 5, 7); both occur.
TEST(Shatter3dGpu, FallingPlatesUncoverTheBacking) {
  const uint32_t w = 64, h = 64;
  const auto frame = column_frame(w, h);
  Shatter3dParameters p = flat_plates();
  p.progress = 1;
  p.gravity = 12;
  p.gravityUnit = "px";
  auto out = run_shatter_3d(frame, w, h, p);
  QV_GPU_OR_SKIP(out);
  const float backing[3] = {4, 5, 7};
  size_t covered = 0, bare = 0;
  for (size_t i = 0; i < frame.size(); i += 4) {
    bool plate = true, hole = true;
    for (int c = 0; c < 3; ++c) {
      const float want = frame[i + c] + (backing[c] - frame[i + c]) * 0.72f;
      plate = plate && std::abs((*out)[i + c] - frame[i + c]) <= 1;
      hole = hole && std::abs((*out)[i + c] - want) <= 1.0f;
    }
    ASSERT_TRUE(plate || hole) << "pixel " << i / 4;
    ASSERT_EQ((*out)[i + 3], 255);
    covered += plate;
    bare += hole && !plate;
  }
  EXPECT_GT(covered, frame.size() / 8);
  EXPECT_GT(bare, 0u);
}

// Endless values (1e39 in a project reads as infinity) reach the kernel as numbers: an endless
// turn draws as no turn, an endless length as a length far past the frame, instead of black
// shards or plates that vanish.
TEST(Shatter3dGpu, EndlessValuesDrawAsTheirFiniteTwins) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    void (*set)(Shatter3dParameters&, float);
    float endless, twin;
  };
  const Case cases[] = {
      {"spin", [](Shatter3dParameters& p, float v) { p.spin = v; }, inf, 0},
      {"lightAngle", [](Shatter3dParameters& p, float v) { p.lightAngle = v; }, -inf, 0},
      {"bevel", [](Shatter3dParameters& p, float v) { p.bevel = v; }, inf, 1e7f},
      {"spread", [](Shatter3dParameters& p, float v) { p.spread = v; }, inf, 1e7f},
  };
  const uint32_t w = 40, h = 30;
  const auto frame = column_frame(w, h);
  for (const Case& c : cases) {
    Shatter3dParameters endless, twin;
    endless.bevelUnit = twin.bevelUnit = endless.spreadUnit = twin.spreadUnit = "px";
    c.set(endless, c.endless);
    c.set(twin, c.twin);
    const auto b = shatter_3d_resident_params(endless, w, h);
    for (float v :
         {b.params_a.w, b.params_b.y, b.params_b.w, b.params_c.w, b.params_d.w, b.params_e.y}) {
      EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
    auto out = run_shatter_3d(frame, w, h, endless);
    QV_GPU_OR_SKIP(out);
    auto want = run_shatter_3d(frame, w, h, twin);
    ASSERT_TRUE(want) << want.error();
    for (size_t i = 0; i < out->size(); ++i) {
      ASSERT_NEAR((*out)[i], (*want)[i], 1) << c.name << " byte " << i;
    }
  }
}

// A bevel of 0 bevels nothing: no shard edge tilts its plate, so with spread, tilt, specular
// and ambient at 0 every plate pixel has the flat plate's shade, 1.18 x the key light's
// height 0.74 / |(1, 0, 0.74)|; pixels in the gap show the backing mix.
TEST(Shatter3dGpu, NoBevelLeavesThePlatesFlat) {
  const uint32_t w = 48, h = 40;
  const auto frame = column_frame(w, h);
  const float shade = 1.18f * 0.74f / std::sqrt(1.0f + 0.74f * 0.74f);
  const float backing[3] = {4, 5, 7};
  for (float gap : {0.0f, 1.0f}) {
    Shatter3dParameters p = flat_plates();
    p.progress = 1;
    p.ambient = 0;
    p.gap = gap;
    p.gapUnit = "px";
    auto out = run_shatter_3d(frame, w, h, p);
    QV_GPU_OR_SKIP(out);
    for (size_t i = 0; i < frame.size(); i += 4) {
      bool plate = true, hole = true;
      for (int c = 0; c < 3; ++c) {
        const float mixed = frame[i + c] + (backing[c] - frame[i + c]) * 0.72f;
        plate = plate && std::abs((*out)[i + c] - frame[i + c] * shade) <= 1.0f;
        hole = hole && std::abs((*out)[i + c] - mixed) <= 1.0f;
      }
      ASSERT_TRUE(plate || (gap > 0 && hole)) << "gap " << gap << " pixel " << i / 4;
    }
  }
}

}  // namespace
