/*
 * Checks the GPU passes that trace a short path from each pixel and store the cells it enters,
 * forward and backward. cpu_record repeats the trace on the CPU, and same compares two records
 * slot by slot, for analytic fields as well as for fields derived from an image gradient. Further
 * tests cover the perlin field, buffer limits, length errors and empty frames. The last one builds
 * whole sort paths and counts how often a pixel is visited.
 */
#include "gpu/pixel_sort/field_segments_gpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/pixel_sort/paths.h"
#include "effects/pixel_sort/sort_keys.h"
#include "effects/pixel_sort/streamlines.h"
#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;
namespace gpu = quorvane::gpu;

// The record of pixel (x, y) traced on the CPU through the same field, as the GPU pass does.
gpu::PixelSegment cpu_record(const VectorField& f, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t steps,
                             float step) {
  gpu::PixelSegment r{};
  // Slots the walk does not reach hold kNoCell. They must be filled, because same compares the
  // whole arrays.
  std::fill(std::begin(r.forward), std::end(r.forward), gpu::kNoCell);
  std::fill(std::begin(r.backward), std::end(r.backward), gpu::kNoCell);
  const uint32_t own = y * w + x;
  for (int dir = 0; dir < 2; ++dir) {
    uint32_t* slots = dir == 0 ? r.forward : r.backward;
    float px = x + 0.5f, py = y + 0.5f;
    uint32_t last = own, count = 0;
    // A direction ends after the given steps or after eight recorded cells, whichever comes first.
    // The tests pass 16 steps of 0.5, about 8 pixels of path for a unit field.
    for (uint32_t s = 0; s < steps && count < 8; ++s) {
      const auto next = rk4_step(f, px, py, dir == 0 ? step : -step, w, h);
      if (!next) break;
      px = next->x;
      py = next->y;
      // Leaving the frame ends the walk before an index is formed; a negative coordinate must not
      // reach the unsigned cast.
      if (px < 0 || py < 0 || std::floor(px) >= w || std::floor(py) >= h) break;
      const uint32_t idx = static_cast<uint32_t>(std::floor(py)) * w + static_cast<uint32_t>(std::floor(px));
      // A cell is stored when the walk enters it, not at each step, and the starting pixel is left
      // out. Returning to the start does not change last, so a walk own, A, own, A stores A once.
      if (idx != last && idx != own) slots[count++] = last = idx;
    }
  }
  const FieldVector d = sample(f, x + 0.5f, y + 0.5f, w, h);
  // Unlike the field lane's record, enabling depends on the field alone and not on the pixel's
  // colour.
  r.enable_flag = (d.x == 0.0f && d.y == 0.0f) ? 0 : 1;
  r.pos = (x + y) & 1;
  return r;
}

bool same(const gpu::PixelSegment& a, const gpu::PixelSegment& b) {
  return std::equal(std::begin(a.forward), std::end(a.forward), std::begin(b.forward)) &&
         std::equal(std::begin(a.backward), std::end(a.backward), std::begin(b.backward)) && a.pos == b.pos &&
         a.enable_flag == b.enable_flag;
}

TEST(FieldSegmentsGpu, AnalyticFieldsMatchTheCpuWalk) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 48, h = 32;
  const std::vector<uint8_t> frame(w * h * 4, 200);
  for (const char* mode : {"karman", "flow_obstacle", "magnetic_dipole"}) {
    PixelSortParameters p;
    p.pathMode = mode;
    p.karmanSpacing = 0.25f;
    p.karmanRadius = 0.08f;
    p.karmanStrength = 2;
    p.obstacleX = 0.4f;
    p.obstacleY = 0.5f;
    p.obstacleRadius = 0.12f;
    p.dipoleAX = 0.3f;
    p.dipoleAY = 0.4f;
    p.dipoleBX = 0.7f;
    p.dipoleBY = 0.6f;
    p.angle = 20;
    // Completion with the frame size and then resolution come before either side reads the record,
    // so the GPU block and the CPU field are built from the same values.
    complete_pixel_sort_parameters(p, w, h);
    p = resolve_pixel_sort_parameters(p);
    const auto records = gpu::dispatch_analytical_field_segments(field_eval_params(p), frame);
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), w * h);
    const VectorField f = *analytic_field_for_mode(p);
    size_t equal = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) equal += same((*records)[y * w + x], cpu_record(f, w, h, x, y, 16, 0.5f));
    }
    // Float rounding may move a walk across a cell edge in a few places.
    EXPECT_GE(equal * 100, records->size() * 95) << mode << ": " << equal << " of " << records->size();
    // The obstacle's centre is at (0.4 * 48, 0.5 * 32) = (19.2, 16), so pixel (19, 16) lies inside
    // it and has no direction to follow.
    if (std::string(mode) == "flow_obstacle") {
      EXPECT_EQ((*records)[16 * w + 19].enable_flag, 0u) << "inside the obstacle";
    }
  }
}

TEST(FieldSegmentsGpu, ImageGradientMatchesTheCpuWalk) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 40, h = 28;
  std::vector<uint32_t> px(w * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The value stays between 7.5 and 247.5, so it fits a byte and the shifts below do not spill
      // into the next channel.
      const auto v = static_cast<uint32_t>(127.5 + 120.0 * std::sin(x * 0.21 + y * 0.13) * std::cos(y * 0.17));
      px[y * w + x] = 0xFF000000u | v | (v << 8) | (v << 16);
    }
  }
  // The gradient is computed once on the CPU and given to both sides, so the comparison covers the
  // walk alone.
  const std::vector<FieldVector> g = compute_image_gradient(px, w, h, 1.0f);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(px.data()), px.size() * 4);
  for (bool isophote : {false, true}) {
    gpu::ImageFieldParams b;
    b.width = w;
    b.height = h;
    b.isophote = isophote ? 1 : 0;
    const auto records =
        gpu::dispatch_image_field_segments(b, bytes, std::span(reinterpret_cast<const float*>(g.data()), g.size() * 2));
    ASSERT_TRUE(records) << records.error();
    const VectorField f{ImageDerivedField{g, w, h, isophote}};
    size_t equal = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) equal += same((*records)[y * w + x], cpu_record(f, w, h, x, y, 16, 0.5f));
    }
    // At least 95 percent must match, which is 1064 of the 1120 records.
    EXPECT_GE(equal * 100, records->size() * 95) << isophote << ": " << equal << " of " << records->size();
  }
  gpu::ImageFieldParams b;
  b.width = w;
  b.height = h;
  // The gradient has two floats a pixel, 2240 for 40 x 28. Leaving out two makes 2238, which the
  // message counts as 1119 entries.
  const std::vector<float> short_gradient(2 * w * h - 2, 0.0f);
  const auto bad = gpu::dispatch_image_field_segments(b, bytes, short_gradient);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "dispatch_image_derived_field_segments: gradient length mismatch — expected 1120 entries (40x28), got 1119");
}

TEST(FieldSegmentsGpu, PerlinFlowField) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU adapter";
  const auto a = gpu::gpu_perlin_field(37, 21, 3, 5, 9.0f);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->size(), 37u * 21u);
  // Vectors have unit length, tested through the squared length to avoid a root.
  for (const auto& v : *a) ASSERT_NEAR(v[0] * v[0] + v[1] * v[1], 1.0f, 1e-4f);
  EXPECT_EQ(*a, *gpu::gpu_perlin_field(37, 21, 3, 5, 9.0f));
  EXPECT_NE(*a, *gpu::gpu_perlin_field(37, 21, 3, 6, 9.0f));
  // Out-of-range arguments act like the nearest accepted value: 0 as 1 and 12 as 8 for the third,
  // 0.5 as 1 for the last.
  EXPECT_EQ(*gpu::gpu_perlin_field(16, 8, 0, 2, 4.0f), *gpu::gpu_perlin_field(16, 8, 1, 2, 4.0f));
  EXPECT_EQ(*gpu::gpu_perlin_field(16, 8, 12, 2, 4.0f), *gpu::gpu_perlin_field(16, 8, 8, 2, 4.0f));
  EXPECT_EQ(*gpu::gpu_perlin_field(16, 8, 2, 2, 0.5f), *gpu::gpu_perlin_field(16, 8, 2, 2, 1.0f));
  EXPECT_TRUE(gpu::gpu_perlin_field(0, 8, 2, 2, 4.0f)->empty());
}

TEST(FieldSegmentsGpu, RecordsBeyondTheBufferLimitAreRefused) {
  auto context = gpu::shared_gpu_context();
  if (!context) GTEST_SKIP() << "no GPU adapter";
  const auto limits = (*context)->limits();
  const uint64_t limit = std::min<uint64_t>(limits.maxBufferSize, limits.maxStorageBufferBindingSize);
  // One pixel more than fits at 80 bytes a record. With a limit of 134217728 bytes this is 1677722
  // pixels, and the width below rounds up to 1639, giving 1678336 at height 1024.
  const uint64_t pixels = limit / 80 + 1;
  // The input frame needs 4 bytes a pixel, so the test is skipped where it would take more than
  // 256 MiB.
  if (pixels * 4 > (uint64_t{1} << 28)) GTEST_SKIP() << "limit too large for a test frame";
  gpu::FieldEvalParams b;
  b.width = static_cast<uint32_t>((pixels + 1023) / 1024);
  b.height = 1024;
  const std::vector<uint8_t> frame(uint64_t{b.width} * b.height * 4, 100);
  const auto r = gpu::dispatch_analytical_field_segments(b, frame);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("exceeds the GPU buffer limit"), std::string::npos) << r.error();
}

TEST(FieldSegmentsGpu, EmptyFrameAndLengthMismatch) {
  gpu::FieldEvalParams b;
  // There is no adapter check in this test, so both the empty result and the length error are
  // expected without a GPU.
  EXPECT_TRUE(gpu::dispatch_analytical_field_segments(b, {})->empty());
  b.width = 4;
  b.height = 2;
  // A 4 x 2 frame needs 32 bytes; 28 is one pixel short.
  const std::vector<uint8_t> short_frame(28, 0);
  const auto r = gpu::dispatch_analytical_field_segments(b, short_frame);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "dispatch_analytical_field_segments: input length mismatch — expected 32 bytes (4x2 RGBA), got 28");
}

TEST(FieldSegmentsGpu, FieldModesOnTheGpuCoverEveryPixelOnce) {
  const uint32_t w = 40, h = 30;
  std::vector<uint32_t> px(w * h);
  // The unsigned product wraps and the shift leaves 24 bits, so the colours are scattered but
  // repeatable and alpha stays 255.
  for (uint32_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | (i * 2654435761u >> 8);
  for (const char* mode :
       {"perlin", "topographic", "karman", "flow_obstacle", "magnetic_dipole", "image_gradient", "image_isophote"}) {
    for (bool continuous : {false, true}) {
      PixelSortParameters p;
      p.pathMode = mode;
      p.fieldScale = 12;
      p.karmanStrength = 1;
      p.wavelength = 10;
      p.continuousStreamlines = continuous;
      complete_pixel_sort_parameters(p, w, h);
      p = resolve_pixel_sort_parameters(p);
      std::vector<int> seen(px.size(), 0);
      for (const auto& entry : build_pixel_sort_paths(p, px)) {
        for (const SortRun& r : entry) {
          for (const SortPosition& q : r.positions) ++seen[q.y * w + q.x];
        }
      }
      // A count of 0 would mean a pixel lost from the output and 2 a pixel sorted twice, so every
      // count must be exactly 1, with continuous streamlines or without.
      EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; })) << mode << " " << continuous;
    }
  }
}

}  // namespace
