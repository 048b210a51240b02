/*
 * Feeds small in-memory RGBA frames to the compression effect and its helpers, and checks
 * settings, sizes, alpha and loss. photo() makes most of the inputs and with() picks the preset or
 * mode, so a case sets just what it is about. Where the arithmetic is known the tests demand exact
 * bytes; where a lossy pass runs they compare mean colour errors instead. The last test raises a
 * cancel watermark that outlives its scope, so it resets the watermarks before and after.
 */
#include "effects/compression/compression.h"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/runtime/module_frame.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

// A photo-like frame: smooth gradients, a hard edge and an alpha that varies per pixel.
Bytes photo(uint32_t w, uint32_t h) {
  // size_t{w} widens the product before the multiplications, so a large frame does not overflow 32
  // bits.
  Bytes px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      // Dividing by w - 1 makes the last column exactly 255: with w = 61, x = 30 gives 127 and x =
      // 60 gives 255. The max keeps a one-pixel-wide frame from dividing by zero.
      p[0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1u));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1u));
      p[2] = x > w / 2 ? 220 : 30;
      // Alpha stays within 56..255, since the remainder is at most 199.
      p[3] = static_cast<uint8_t>(255 - (x * 7 + y * 13) % 200);
    }
  }
  return px;
}

// Indexes b by the length of a, so both frames must have the same size and must not be empty.
// Alpha is skipped, hence the divisor of three quarters: 16 bytes hold 12 colour samples.
double mean_abs_rgb(const Bytes& a, const Bytes& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 != 3) s += std::abs(int(a[i]) - int(b[i]));
  }
  return s / (a.size() * 3 / 4);
}

// A known preset overrides mode and the numeric fields. Tests that need their own values pass
// "custom", which matches no preset and lets the record through.
CompressionArtifactParameters with(const char* preset, const char* mode = "jpeg") {
  CompressionArtifactParameters p;
  p.preset = preset;
  p.mode = mode;
  return p;
}

TEST(Compression, SettingsFromPresetsAndRecord) {
  struct Case {
    const char* what;
    CompressionArtifactParameters p;
    CompressionSettings want;
  };
  auto rec = [](auto edit) {
    CompressionArtifactParameters p;
    edit(p);
    return p;
  };
  using M = CompressionMode;
  // The expected values stand in the order mode, quality, chroma quality, iterations, jitter,
  // block size.
  const Case cases[] = {
      {"defaults", {}, {M::jpeg, 70, 50, 1, 0, 8}},
      {"a preset ignores the record", rec([](auto& p) {
         p.preset = "pristine";
         p.mode = "repeat";
         p.iterations = 10;
       }),
       {M::jpeg, 95, 95, 1, 0, 8}},
      {"a preset name is case-sensitive", rec([](auto& p) {
         p.preset = "Pristine";
         p.mode = "repeat";
         p.iterations = 10;
       }),
       {M::repeat, 70, 50, 10, 0, 8}},
      {"extreme", with("extreme"), {M::repeat, 2, 2, 4, 0, 8}},
      {"phase glitch", with("phase_glitch"), {M::block_jitter, 20, 20, 1, 5, 8}},
      {"chroma drift", with("chroma_drift"), {M::chroma_shift, 40, 5, 1, 0, 8}},
      {"low limits", rec([](auto& p) {
         // Each value lies below its lower limit: both qualities rise to 1, iterations to 1 and
         // the block size to 4.
         p.quality = 0.4f;
         p.chromaQuality = 0.0f;
         p.iterations = 0;
         p.blockSize = 2;
       }),
       {M::jpeg, 1, 1, 1, 0, 4}},
      {"high limits", rec([](auto& p) {
         p.mode = "block_size_override";
         // 99.5 must round up to 100, not be cut to 99. The other values are clamped: chroma 150
         // to 100, iterations 50 to 20, jitter 12 to 7 and block size 100 to 64.
         p.quality = 99.5f;
         p.chromaQuality = 150.0f;
         p.iterations = 50;
         p.blockJitter = 12;
         p.blockSize = 100;
       }),
       {M::block_size, 100, 100, 20, 7, 64}},
      {"upper-case mode is jpeg", rec([](auto& p) { p.mode = "JPEG"; }), {M::jpeg, 70, 50, 1, 0, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CompressionSettings s = resolve_compression(c.p);
    EXPECT_EQ(s.mode, c.want.mode);
    EXPECT_EQ(s.quality, c.want.quality);
    EXPECT_EQ(s.chroma_quality, c.want.chroma_quality);
    EXPECT_EQ(s.iterations, c.want.iterations);
    EXPECT_EQ(s.jitter, c.want.jitter);
    EXPECT_EQ(s.block, c.want.block);
  }
}

TEST(Compression, EmptyFrameAndSizeMismatch) {
  EXPECT_TRUE(apply_compression({}, 0, 10, {})->empty());
  auto bad = apply_compression(Bytes(15), 2, 2, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Compression input size mismatch: expected 16 bytes (2x2 RGBA), got 15");
}

TEST(Compression, EveryPresetKeepsAlphaAndLowerQualityLosesMore) {
  // Neither side is a multiple of 8 (61 = 7 * 8 + 5, 45 = 5 * 8 + 5), so partial blocks at the
  // right and bottom edges are covered too.
  const uint32_t w = 61, h = 45;
  const Bytes px = photo(w, h);
  for (const char* preset : {"pristine", "cd_quality", "floppy_disk", "low_bitrate", "extreme",
                             "phase_glitch", "chroma_drift"}) {
    SCOPED_TRACE(preset);
    auto out = apply_compression(px, w, h, with(preset));
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), px.size());
    for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ((*out)[i], px[i]);
    // A preset that merely returned its input would pass the size and alpha checks; this catches
    // it.
    EXPECT_NE(*out, px);
  }
  const double pristine = mean_abs_rgb(*apply_compression(px, w, h, with("pristine")), px);
  const double low = mean_abs_rgb(*apply_compression(px, w, h, with("low_bitrate")), px);
  const double extreme = mean_abs_rgb(*apply_compression(px, w, h, with("extreme")), px);
  EXPECT_LT(pristine, 3.0);
  EXPECT_GT(low, pristine * 2);
  EXPECT_GT(extreme, low);
}

TEST(Compression, BlockJitterUndoesItsShift) {
  const uint32_t w = 21, h = 14;
  Bytes flat(size_t{w} * h * 4);
  for (size_t i = 0; i < flat.size(); i += 4) {
    flat[i] = 90, flat[i + 1] = 160, flat[i + 2] = 30, flat[i + 3] = 200;
  }
  const Bytes out = *apply_compression(flat, w, h, with("phase_glitch"));
  // Each pixel is compared with the first output pixel, not with the input, because a lossy pass
  // may move the flat colour slightly. What must not appear is a seam left by the shift.
  for (size_t i = 4; i < out.size(); ++i) ASSERT_EQ(out[i], out[i % 4]);
  // On a picture the shift comes back: the result is nearer the source than the source
  // moved by 5 pixels is.
  const uint32_t pw = 64, ph = 48;
  const Bytes px = photo(pw, ph);
  CompressionArtifactParameters p = with("custom", "block_jitter");
  // At top quality the coding loss is small, so a shift that was not undone would dominate the
  // error.
  p.quality = 100;
  p.blockJitter = 5;
  const Bytes back = *apply_compression(px, pw, ph, p);
  Bytes moved(px.size());
  for (uint32_t y = 0; y < ph; ++y) {
    for (uint32_t x = 0; x < pw; ++x) {
      // Adding the size before subtracting 5 keeps the unsigned value from wrapping: row 2 of 48
      // reads row (2 + 48 - 5) % 48 = 45.
      const size_t from = ((size_t{(y + ph - 5) % ph}) * pw + (x + pw - 5) % pw) * 4;
      std::copy_n(px.begin() + from, 4, moved.begin() + (size_t{y} * pw + x) * 4);
    }
  }
  EXPECT_LT(mean_abs_rgb(back, px) * 4, mean_abs_rgb(moved, px));
}

TEST(Compression, BlockSizeOverrideAveragesClippedBlocks) {
  const uint32_t w = 10, h = 10;
  Bytes px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 251);
  const Bytes avg = average_blocks(px, w, h, 4);
  // The bottom-right block is 2 x 2: pixels (8..9, 8..9).
  for (int c = 0; c < 4; ++c) {
    // For channel 0 the four bytes are 101, 105, 141 and 145, so the sum is 492 and the mean 123.
    // Dividing by 16, the area of a full block, would darken clipped blocks.
    unsigned sum = 0;
    for (uint32_t y = 8; y < 10; ++y) {
      for (uint32_t x = 8; x < 10; ++x) sum += px[(y * w + x) * 4 + c];
    }
    EXPECT_EQ(avg[(9 * w + 9) * 4 + c], sum / 4);
    EXPECT_EQ(avg[(8 * w + 8) * 4 + c], sum / 4);
  }
  EXPECT_NE(avg[(8 * w + 7) * 4], avg[(8 * w + 8) * 4]);  // a block edge between 7 and 8
  CompressionArtifactParameters p = with("custom", "block_size_override");
  p.blockSize = 4;
  auto out = apply_compression(px, w, h, p);
  ASSERT_TRUE(out);
  // Presets keep the source alpha, but this mode must return the averaged one, byte for byte.
  for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ((*out)[i], avg[i]);  // block-mean alpha
}

TEST(Compression, TriangleResizeKeepsFlatFramesAndAveragesOnShrink) {
  Bytes flat(size_t{7} * 5 * 4, 77);
  // One axis shrinks while the other grows. The value 77 survives only if the filter weights are
  // normalised, at the borders as well.
  EXPECT_EQ(triangle_resize(flat, 7, 5, 3, 9), Bytes(size_t{3} * 9 * 4, 77));
  const Bytes two = {0, 0, 0, 0, 200, 200, 200, 200};
  EXPECT_EQ(triangle_resize(two, 2, 1, 1, 1), (Bytes{100, 100, 100, 100}));
}

TEST(Compression, CancelledRenderReturnsTheFrameAndRepeatStopsBetweenPasses) {
  namespace rt = quorvane::effects::runtime;
  const uint32_t w = 16, h = 16;
  const Bytes px = photo(w, h);
  rt::reset_render_watermarks_for_tests();
  {
    rt::RenderGenerationScope scope(5, false);
    rt::raise_cancel_watermark(5);
    // The watermark equals the generation of the open scope, so this render counts as cancelled.
    // "extreme" otherwise changes the picture, which makes an unchanged frame proof that the work
    // was skipped.
    EXPECT_EQ(*apply_compression(px, w, h, with("extreme")), px);
    // The repeat loop asks before each pass: a cancel before the first leaves the frame.
    EXPECT_EQ(*compression_presets(px, w, h, with("extreme")), px);
  }
  rt::reset_render_watermarks_for_tests();
}

}  // namespace
