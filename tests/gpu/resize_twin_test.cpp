// The ratio resize program against a CPU transcription of its three rules, and its rows in
// the pipeline registry.
#include <gtest/gtest.h>

#include <cmath>

#include "core_test_frames.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/resize/resize_pass.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

// The member order is relied on by the brace initialisers in the case table, so {17, 13, 5, 4}
// means a 17x13 input and a 5x4 output.
struct Sizes {
  uint32_t iw, ih, ow, oh;
};

// Widening y to size_t before the multiplication keeps the offset from wrapping in 32 bits. The
// result stays on the 0 to 255 scale, which is what pack expects.
float at(std::span<const uint8_t> px, uint32_t w, uint32_t x, uint32_t y, int c) {
  return px[(size_t{y} * w + x) * 4 + c];
}

// Adding a half and truncating rounds to the nearest level: 127.4 becomes 127.9 and packs to 127,
// while 127.5 packs to 128. The clamp has to come before the cast, because converting a float
// outside the range of uint8_t is undefined.
uint8_t pack(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// The rules as written: box mean over [floor(o * s), ceil((o + 1) * s)), bilinear at
// ((o + 0.5) * s - 0.5) with clamped neighbours, nearest at floor((o + 0.5) * s).
std::vector<uint8_t> reference(ResizeMode mode, std::span<const uint8_t> px, const Sizes& z) {
  // The scale is input pixels per output pixel, so 17 columns reduced to 5 give 3.4, and an
  // enlargement gives a value below 1.
  const float sx = static_cast<float>(z.iw) / static_cast<float>(z.ow);
  const float sy = static_cast<float>(z.ih) / static_cast<float>(z.oh);
  std::vector<uint8_t> out(size_t{z.ow} * z.oh * 4);
  for (uint32_t oy = 0; oy < z.oh; ++oy) {
    for (uint32_t ox = 0; ox < z.ow; ++ox) {
      uint8_t* o = &out[(size_t{oy} * z.ow + ox) * 4];
      if (mode == ResizeMode::nearest) {
        // For 17 columns enlarged to 40 the scale is 0.425, and the last output column reads
        // floor(39.5 * 0.425) = 16. The minimum keeps the index in the frame if rounding carries
        // the product up to the width.
        const uint32_t x = std::min(static_cast<uint32_t>(std::floor((ox + 0.5f) * sx)), z.iw - 1);
        const uint32_t y = std::min(static_cast<uint32_t>(std::floor((oy + 0.5f) * sy)), z.ih - 1);
        std::copy_n(&px[(size_t{y} * z.iw + x) * 4], 4, o);
      } else if (mode == ResizeMode::downsample) {
        const uint32_t x0 = std::min(static_cast<uint32_t>(std::floor(ox * sx)), z.iw - 1);
        const uint32_t y0 = std::min(static_cast<uint32_t>(std::floor(oy * sy)), z.ih - 1);
        // With scale 3.4, output column 1 averages input columns 3 to 6, since floor(3.4) is 3 and
        // ceil(6.8) is 7. The lower bound x0 + 1 keeps the box from being empty and the divisor
        // from being zero; x0 was held to iw - 1, so the bounds of the clamp stay in order.
        const uint32_t x1 = std::clamp(static_cast<uint32_t>(std::ceil((ox + 1) * sx)), x0 + 1, z.iw);
        const uint32_t y1 = std::clamp(static_cast<uint32_t>(std::ceil((oy + 1) * sy)), y0 + 1, z.ih);
        for (int c = 0; c < 4; ++c) {
          float sum = 0;
          for (uint32_t y = y0; y < y1; ++y) {
            for (uint32_t x = x0; x < x1; ++x) sum += at(px, z.iw, x, y, c);
          }
          // Columns and rows that a box covers only in part count as whole ones, so neighbouring
          // boxes can share input pixels.
          o[c] = pack(sum / static_cast<float>((x1 - x0) * (y1 - y0)));
        }
      } else {
        // At the border the position can be negative: 9 columns to 23 put output column 0 at about
        // -0.30, so bx is -1 and tx about 0.70. Both neighbours then clamp to column 0 and the
        // weights no longer matter.
        const float fx = (ox + 0.5f) * sx - 0.5f, fy = (oy + 0.5f) * sy - 0.5f;
        const float bx = std::floor(fx), by = std::floor(fy), tx = fx - bx, ty = fy - by;
        // The value goes through int because a floor of -1 cannot be converted to uint32_t before
        // it is clamped.
        const auto clamp_x = [&](float v) { return static_cast<uint32_t>(std::clamp<int>(int(v), 0, int(z.iw) - 1)); };
        const auto clamp_y = [&](float v) { return static_cast<uint32_t>(std::clamp<int>(int(v), 0, int(z.ih) - 1)); };
        const uint32_t x0 = clamp_x(bx), x1 = clamp_x(bx + 1), y0 = clamp_y(by), y1 = clamp_y(by + 1);
        for (int c = 0; c < 4; ++c) {
          const float top = at(px, z.iw, x0, y0, c) * (1 - tx) + at(px, z.iw, x1, y0, c) * tx;
          const float bottom = at(px, z.iw, x0, y1, c) * (1 - tx) + at(px, z.iw, x1, y1, c) * tx;
          o[c] = pack(top * (1 - ty) + bottom * ty);
        }
      }
    }
  }
  return out;
}

// A missing pipeline is recorded with EXPECT, since ASSERT cannot return from a function that
// yields a value. The empty result then stops the caller at its size comparison.
std::vector<uint8_t> run_gpu(const GpuContext& ctx, ResizeMode mode, std::span<const uint8_t> px, const Sizes& z) {
  auto pipeline = shared_resize_pipeline(mode);
  EXPECT_TRUE(pipeline) << pipeline.error();
  if (!pipeline) return {};
  const LayerBuffer in = upload_layer_buffer(ctx, px);
  CommandEncoderHandle enc = make_encoder(ctx, "quorvane.gpu.resize.test.enc");
  // Encoding only records the pass; the encoder must be submitted before the read-back, or the
  // output would not hold the resized frame.
  const LayerBuffer out = encode_resize_pass(**pipeline, ctx, enc.get(), {z.iw, z.ih, z.ow, z.oh}, in);
  submit_encoder(ctx, std::move(enc));
  return read_back_layer_buffer(ctx, out, out.size(), z.ow, z.oh).value();
}

TEST(RatioResize, EntryPointsFollowTheirRules) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const struct {
    ResizeMode mode;
    Sizes sizes;
    int tolerance;  // levels: a fused multiply-add on the GPU may move a weight's last bit
  } cases[] = {
      {ResizeMode::downsample, {17, 13, 5, 4}, 1}, {ResizeMode::downsample, {64, 48, 64, 48}, 0},
      {ResizeMode::downsample, {12, 9, 9, 6}, 1},  {ResizeMode::downsample, {7, 5, 1, 1}, 1},
      {ResizeMode::upsample, {9, 7, 23, 15}, 1},   {ResizeMode::upsample, {1, 1, 3, 2}, 0},
      {ResizeMode::upsample, {2, 2, 2, 2}, 0},     {ResizeMode::nearest, {17, 13, 40, 6}, 0},
      {ResizeMode::nearest, {40, 30, 7, 11}, 0},
  };
  for (const auto& c : cases) {
    const auto px = ramp_frame(c.sizes.iw, c.sizes.ih);
    const auto got = run_gpu(*ctx, c.mode, px, c.sizes);
    const auto want = reference(c.mode, px, c.sizes);
    // Equal sizes are required before the loop indexes both vectors by the length of one.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    EXPECT_LE(worst, c.tolerance) << int(c.mode) << " " << c.sizes.iw << "x" << c.sizes.ih << " -> " << c.sizes.ow
                                  << "x" << c.sizes.oh;
  }
  // At the same size every entry point copies the frame.
  const auto px = ramp_frame(17, 13);
  // At scale 1 the box holds a single pixel, the bilinear weights are 0 and the nearest index is
  // floor(o + 0.5) = o, so exact equality is expected here.
  for (ResizeMode m : {ResizeMode::downsample, ResizeMode::upsample, ResizeMode::nearest}) {
    EXPECT_EQ(run_gpu(*ctx, m, px, {17, 13, 17, 13}), px) << int(m);
  }
}

// The dither, gradient map and resize programs are rows of the shared registry.
TEST(RatioResize, ProgramsAreRowsOfTheRegistry) {
  auto registry = shared_gpu_pipelines();
  ASSERT_TRUE(registry) << registry.error();
  for (const char* key : {"dither", "modulated_diffuse", "gradient_map", "resize.downsample", "resize.upsample",
                          "resize.nearest", "resize.cell.downsample", "resize.cell.nearest_upsample"}) {
    EXPECT_TRUE((*registry)->pass_programs.contains(key)) << key;
  }
  for (const char* group : {"dither", "modulated_diffuse", "gradient_map", "resize", "resize.cell"}) {
    EXPECT_EQ((*registry)->group_error(group), "") << group;
  }
  // An unknown entry point is reported under its group name, so the expected text says resize and
  // does not mention bicubic.
  EXPECT_EQ(registry_entry_pipeline("resize", "bicubic").error(), "GPU program resize is not in the pipeline table");
}

}  // namespace
}  // namespace quorvane::gpu
