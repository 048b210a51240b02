// The translate pass against the translate effect's CPU kernel, and its edge rules, on the
// software driver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/transform/translate.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/translate/translate_pass.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

// Uploads the frame, encodes one translate pass with the shared pipeline and reads the output
// buffer back as bytes. Failures are recorded with EXPECT rather than ASSERT, since a fatal
// assertion cannot return from a non-void function; the caller then gets an empty vector, which
// fails its own size or content comparison.
std::vector<uint8_t> run_translate(const GpuContext& ctx, const TranslateParams& block,
                                   std::span<const uint8_t> frame) {
  auto pipeline = shared_translate_pipeline();
  EXPECT_TRUE(pipeline) << pipeline.error();
  if (!pipeline) return {};
  const LayerBuffer out = encode_translate(**pipeline, ctx, block, upload_layer_buffer(ctx, frame));
  auto bytes = read_back_layer_buffer(ctx, out, out.size(), block.output_width, block.output_height);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

TEST(WarpTranslateTwin, EveryBoundaryAndSamplingMatchesTheCpuKernel) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 48, h = 36;
  const auto frame = ramp_frame(w, h);
  struct Case {
    float tx, ty, rotate, sx, sy, skew;
    bool flip, perspective;
  };
  // Values follow the field order of Case: translate x and y, rotation, scale x and y, skew, flip,
  // perspective. Only the second move skews and flips, and only the third shifts perspective
  // corners.
  const Case moves[] = {{0.6f, 0.45f, 30, 0.7f, 0.8f, 0, false, false},
                        {0.3f, 0.7f, -75, 1.6f, 1.3f, 12, true, false},
                        {0.5f, 0.5f, 10, 1, 1, 0, false, true}};
  int checked = 0;
  for (const Case& m : moves) {
    for (const char* boundary : {"transparent", "clamp", "mirror", "tile"}) {
      for (const char* sampling : {"bilinear", "nearest"}) {
        effects::TranslateParameters p;
        p.transform.translate = {m.tx, m.ty};
        p.transform.rotate = m.rotate;
        p.transform.scale = {m.sx, m.sy};
        p.skewX = m.skew;
        p.flipHorizontal = m.flip;
        // The comma operators keep all three corner assignments under the one if.
        if (m.perspective) p.perspectiveTrX = 0.85f, p.perspectiveBlY = 0.9f, p.perspectiveBrX = 1.1f;
        p.boundary = boundary;
        p.interpolation = sampling;
        SCOPED_TRACE(std::string(boundary) + " " + sampling + " rotate " + std::to_string(m.rotate));
        const auto block = effects::translate_kernel_params(p, w, h, w, h);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->interpolation, std::string_view(sampling) == "nearest" ? 1u : 0u);
        const auto gpu = run_translate(*ctx, *block, frame);
        auto cpu = effects::translate_layer(frame, w, h, w, h, p);
        ASSERT_TRUE(cpu) << cpu.error();
        ASSERT_EQ(gpu.size(), cpu->size());
        // Rules out agreement by doing nothing: a pass and a kernel that both returned the input
        // would pass the comparison below.
        EXPECT_NE(gpu, frame);
        // Single precision on the GPU against double on the CPU: a nearest tap or a rounding
        // at a half step may land on the neighbour.
        size_t off = 0;
        // Counts bytes, not pixels, that differ by more than 1. The frame has 48 * 36 * 4 = 6912
        // bytes, so at most 34 may be off.
        for (size_t i = 0; i < gpu.size(); ++i) off += std::abs(int(gpu[i]) - int((*cpu)[i])) > 1;
        EXPECT_LE(off, gpu.size() / 200);
        ++checked;
      }
    }
  }
  // 3 moves * 4 boundaries * 2 samplings.
  EXPECT_EQ(checked, 24);
}

TEST(WarpTranslateTwin, IdentityVanishingDivisorAndMirrorTaps) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  // Four RGBA pixels with different alphas, so the exact comparison also covers alpha and the
  // colour of partly transparent pixels.
  const std::vector<uint8_t> row = {10, 20, 30, 255, 40, 50, 60, 200, 70, 80, 90, 100, 1, 2, 3, 4};
  TranslateParams block;
  block.input_width = block.output_width = 4;
  block.input_height = block.output_height = 1;
  // The rows give source x, source y and the divisor for an output position; here the divisor is 1
  // everywhere.
  block.inverse = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  for (uint32_t sampling : {0u, 1u}) {
    block.interpolation = sampling;
    EXPECT_EQ(run_translate(*ctx, block, row), row) << sampling;
    EXPECT_TRUE(effects::translate_block_is_identity(block));
  }
  // Source x = output x - 2 with the mirror boundary: -2 samples pixel 1 and -1 pixel 0.
  block.interpolation = 1;
  block.boundary = 2;
  block.inverse[0] = {1, 0, -2, 0};
  EXPECT_FALSE(effects::translate_block_is_identity(block));
  std::vector<uint8_t> mirrored;
  // Output x 0 to 3 reads source x -2, -1, 0, 1, which the mirror turns into pixels 1, 0, 0, 1.
  for (int i : {1, 0, 0, 1}) mirrored.insert(mirrored.end(), row.begin() + i * 4, row.begin() + i * 4 + 4);
  EXPECT_EQ(run_translate(*ctx, block, row), mirrored);
  // A third row that makes the divisor vanish leaves every pixel transparent.
  block.inverse[2] = {0, 0, 0, 0};
  // The mirror boundary and the shifted first row are still set, so the zero divisor has to win
  // over the boundary rule.
  EXPECT_EQ(run_translate(*ctx, block, row), std::vector<uint8_t>(16, 0));
}

}  // namespace
}  // namespace quorvane::gpu
